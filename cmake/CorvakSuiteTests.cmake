# Run after a test program links (cmake -P): writes one CTest entry per
# GoogleTest suite, named after the suite, that runs `--gtest_filter=Suite.*`.
# One process per suite instead of per case: starting a sanitizer build of a
# program costs more than most of its cases.
#   TEST_EXECUTABLE  the program
#   CTEST_FILE       the file to write (add_test/set_tests_properties lines)
#   WORKING_DIR      where the tests run
#   TIMEOUT          seconds the listing may take
# The entries take their shared properties from `_corvak_suite_*`, which the
# include file around CTEST_FILE sets.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()

string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends with '.', then maybe a
  # "# TypeParam = ..." note; case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()

get_filename_component(program "${TEST_EXECUTABLE}" NAME)
set(script "")
foreach(suite IN LISTS suites)
  # Two programs may hold suites of one name: the later one read gets the
  # program's name after it, so both run and `ctest -R Suite` finds both.
  string(APPEND script
    "set(_n [==[${suite}]==])\n"
    "if(DEFINED \"_corvak_seen_\${_n}\")\n  set(_n \"\${_n}:${program}\")\nendif()\n"
    "set(\"_corvak_seen_\${_n}\" 1)\n"
    "add_test(\"\${_n}\" [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties(\"\${_n}\" PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] "
    "SKIP_REGULAR_EXPRESSION \"\${_corvak_suite_skip}\" ENVIRONMENT \"\${_corvak_suite_env}\" \${_corvak_suite_props})\n")
  if(suite MATCHES "^DISABLED_")
    string(APPEND script "set_tests_properties(\"\${_n}\" PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
