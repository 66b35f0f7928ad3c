# fx_gtest_program(TARGET [LABELS label...])
#
# Registers a GoogleTest program as one test named after it, which runs all its cases in one
# process. For programs of many short cases on a GL context: every process that makes a context
# loads Mesa's driver (about 0.15 s of CPU in a release build, more under the sanitizers), which
# outweighs most such cases; one process per case paid it once per case. The cases must leave
# the process as they found it (the fixtures see to it). A failing case is named in the test's
# output; a single case runs with --gtest_filter. Programs whose cases take seconds each are
# better registered case by case (gtest_discover_tests), where ctest spreads them over the cores.
function(fx_gtest_program target)
  cmake_parse_arguments(arg "" "" "LABELS" ${ARGN})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fx_gtest_program: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_test(NAME ${target} COMMAND ${target})
  if(arg_LABELS)
    set_tests_properties(${target} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

# fx_test_compute(SOURCE...)
#
# Test sources whose own loops do the heavy work of their tests (CPU oracles, reference loops,
# per-pixel comparisons over many pictures and parameter sets): under the sanitizers, where the
# test programs are unoptimised, these keep -O1 (the radiograph look against its oracle: 24 s at
# -O0, 8 s at -O1). Accesses keep their checks at -O1. They parse their own headers, since the
# precompiled one is made without optimisation.
function(fx_test_compute)
  if(FX_SANITIZE AND NOT MSVC)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O1 SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# fx_precompile_test_headers()
#
# Compiles GoogleTest's header and the standard headers most tests include once per build tree,
# and lets every GoogleTest program under tests/ reuse that one precompiled header: parsing them
# was about a third of each test source's compile time (release: log_test.cpp 3.8 s of CPU
# without, 2.3 s with). Called after the test directories are added. The precompiled header's
# own target is made here, in the top directory, so that its flags are the ones every test
# program starts from (build type, sanitizers, -O1 under them, global definitions); the compiler
# rejects (with a warning, then parses the headers itself) a header made with other code
# generation flags, so the target compiles position-independent code for executables as the
# test programs do, and a test program that cannot use the header fails to build rather than
# silently compiling slower. Libraries under tests/ (PIC) keep plain includes.
function(fx_precompile_test_headers)
  set(source ${CMAKE_BINARY_DIR}/fx_test_headers.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled test headers' own translation unit.\n")
  add_library(fx_test_headers OBJECT ${source})
  target_link_libraries(fx_test_headers PRIVATE GTest::gtest)
  set_target_properties(fx_test_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(fx_test_headers PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  target_precompile_headers(fx_test_headers PRIVATE
    <gtest/gtest.h> <algorithm> <chrono> <cmath> <cstdint> <cstdio> <cstring> <memory> <string>
    <thread> <vector>)

  get_property(dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(dir ${dirs})
    if(NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(type STREQUAL "EXECUTABLE" AND libs MATCHES "(^|;)GTest::gtest(_main)?(;|$)")
        target_precompile_headers(${target} REUSE_FROM fx_test_headers)
        if(NOT MSVC)
          target_compile_options(${target} PRIVATE -Werror=invalid-pch)
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
