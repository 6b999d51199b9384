# corvak_add_test(<name> SOURCES <files...> LIBS <libs...> [LABEL unit|integration|ui|e2e] [ENV <k=v...>]
#                 [PROCESSORS n])  n: cores each test keeps busy, so `ctest -j` does not oversubscribe
# One GoogleTest executable; every TEST becomes its own CTest entry so `ctest -j` spreads them.
include(GoogleTest)
find_package(GTest REQUIRED)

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
  cmake_parse_arguments(T "" "LABEL;PROCESSORS" "SOURCES;LIBS;ENV" ${ARGN})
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
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${T_ENV_ALL}" PROCESSORS ${T_PROCESSORS})
endfunction()
