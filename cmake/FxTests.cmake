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
