# Tests in a cross build (cmake/mingw-w64.cmake, cmake/aarch64-linux-gnu.cmake): GoogleTest is
# built from the sources Debian's libgtest-dev ships, since there is no GoogleTest for the target,
# and each test program runs as one test through the toolchain's emulator (wine or qemu), which
# spares one emulator start per test case. Only tests that need no GL context are built.
set(FX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${FX_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "cross-built tests need GoogleTest sources in ${FX_GTEST_SOURCE_DIR} "
                      "(Debian: libgtest-dev), or -DFX_BUILD_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${FX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources are not ours to warn about. -O1: the framework's speed is nothing
# beside the engine under test, and gtest-all.cc is the slowest file of a cross build at -O3
# (13.7 and 14.0 s of CPU for MinGW and aarch64, 8.1 and 9.4 s at -O1).
foreach(t gtest gtest_main)
  target_compile_options(${t} PRIVATE -w -O1)
endforeach()
foreach(t gtest gtest_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

set(FX_GL_TESTS OFF)

# gtest_discover_tests(TARGET [...]): one test named after the program, with the property given
# after PROPERTIES (a single one, e.g. LABELS "thread;tsan").
function(gtest_discover_tests target)
  cmake_parse_arguments(arg "" "DISCOVERY_TIMEOUT;DISCOVERY_MODE;TEST_PREFIX;TEST_SUFFIX"
                        "PROPERTIES;EXTRA_ARGS" ${ARGN})
  add_test(NAME ${target} COMMAND ${target})
  if(arg_PROPERTIES)
    list(POP_FRONT arg_PROPERTIES property)
    set_property(TEST ${target} PROPERTY ${property} ${arg_PROPERTIES})
  endif()
endfunction()
