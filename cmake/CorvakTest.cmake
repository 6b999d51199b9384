# corvak_add_test(<name> SOURCES <files...> LIBS <libs...> [LABEL unit|integration|ui|e2e] [ENV <k=v...>]
#                 [PROCESSORS n] [PER_CASE])  n: cores each test keeps busy, so `ctest -j` does not oversubscribe
# One GoogleTest executable. A unit program becomes one CTest entry per suite
# (`ctest -R Suite`), since starting a sanitizer build costs more than most unit
# cases; the others, and a unit program marked PER_CASE (its cases need a fresh
# process each), one entry per TEST so `ctest -j` spreads the long ones.
include(GoogleTest)
find_package(GTest REQUIRED)

# A suite entry counts as skipped only when every case in it skipped and none
# failed; one skipped case among passing ones leaves the entry passed.
set(CORVAK_SUITE_SKIP_REGEX [==["\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$"]==])

# The tree's paths reach the tests through this one object only: a path on
# every test's command line would make the compiler cache miss in any other
# clone of the same sources.
add_library(corvak_test_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp
                                    ${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp)
target_link_libraries(corvak_test_main PRIVATE GTest::gtest)
target_include_directories(corvak_test_main PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp PROPERTIES COMPILE_DEFINITIONS
  "CORVAK_TEST_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\";CORVAK_TEST_BINARY_DIR=\"${CMAKE_BINARY_DIR}\"")

function(corvak_add_test name)
  cmake_parse_arguments(T "PER_CASE" "LABEL;PROCESSORS" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  # x265 (reached through libheif when corvak-atlas writes HEIC) keeps one
  # block for the life of the process: without this the sanitizer build's
  # helper programs exit 1 where the product's exit 0.
  set(T_ENV_ALL ${T_ENV})
  if(CORVAK_SANITIZE AND NOT T_ENV MATCHES "LSAN_OPTIONS=")
    list(APPEND T_ENV_ALL "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tool_support/lsan.supp")
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvak_test_main GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # A position-dependent test program needs none of the millions of load-time
  # relocations the sanitizers' tables take in a PIE, so each start costs less.
  # Test programs are never installed; the product's programs stay PIE.
  target_link_options(${name} PRIVATE -no-pie)
  if(T_LABEL STREQUAL "unit" AND NOT T_PER_CASE)
    corvak_add_suite_tests(${name} "${T_LABEL}" "${T_ENV_ALL}" ${T_PROCESSORS})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${T_ENV_ALL}" PROCESSORS ${T_PROCESSORS})
  endif()
endfunction()

# Like gtest_discover_tests, after each link, but one entry per suite.
function(corvak_add_suite_tests name label env processors)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites")
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS "${base}_tests.cmake"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>"
            -D "CTEST_FILE=${base}_tests.cmake" -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D TIMEOUT=60
            -P "${CMAKE_SOURCE_DIR}/cmake/CorvakSuiteTests.cmake"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "set(_corvak_suite_env [==[${env}]==])\n"
    "set(_corvak_suite_props LABELS ${label} PROCESSORS ${processors})\n"
    "set(_corvak_suite_skip ${CORVAK_SUITE_SKIP_REGEX})\n"
    "if(EXISTS [==[${base}_tests.cmake]==])\n"
    "  include([==[${base}_tests.cmake]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
