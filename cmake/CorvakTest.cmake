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
# The main switches on the check of calls that can wait on a volume.
target_link_libraries(corvak_test_main PUBLIC corvak_runtime)
target_include_directories(corvak_test_main PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp PROPERTIES COMPILE_DEFINITIONS
  "CORVAK_TEST_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\";CORVAK_TEST_BINARY_DIR=\"${CMAKE_BINARY_DIR}\"")

# Test programs and corvak_core compile from a few larger units
# (cmake/corvak_unity.py says which files may share one): each file
# instantiates the same JSON, library and (in the tests) GoogleTest templates,
# and with the sanitizers emitting them again is most of a file's compile.
# OFF builds every file on its own, as does a file with the source property
# SKIP_UNITY_BUILD_INCLUSION or any compile property of its own.
option(CORVAK_UNITY "Compile the test programs and corvak_core from a few larger units" ON)
set(CORVAK_UNITY_FILES 8 CACHE STRING "Most files in one unit")
set(CORVAK_UNITY_BYTES 100000 CACHE STRING "Most bytes of source in one unit")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# corvak_unity_sources(<target> <include root> <directory> <out var> [ONE_STRETCH] <sources...>):
# the sources <target> is to be built from. <include root> is on its include
# path; the sources' properties are those set in <directory>. ONE_STRETCH
# groups them without the name-hash cuts (cmake/corvak_unity.py).
function(corvak_unity_sources name root directory out)
  cmake_parse_arguments(U "ONE_STRETCH" "" "" ${ARGN})
  set(stretch)
  if(U_ONE_STRETCH)
    set(stretch --one-stretch)
  endif()
  set(batchable)
  set(alone)
  foreach(src ${U_UNPARSED_ARGUMENTS})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${directory})
    set(own)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS
                     INCLUDE_DIRECTORIES OBJECT_DEPENDS SKIP_PRECOMPILE_HEADERS GENERATED)
      get_source_file_property(value ${path} DIRECTORY ${directory} ${property})
      if(value)
        set(own ON)
      endif()
    endforeach()
    if(own OR NOT path MATCHES "\\.cpp$")
      list(APPEND alone ${src})
    else()
      list(APPEND batchable ${path})
    endif()
  endforeach()
  if(NOT CORVAK_UNITY OR NOT batchable)
    set(${out} ${batchable} ${alone} PARENT_SCOPE)
    return()
  endif()
  # Which files may share a unit depends on what they declare: an edit
  # reconsiders the grouping, which is worked out again only when a file of
  # the target changed since (CMake hashes faster than Python starts).
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${batchable})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.units)
  file(SHA1 ${CMAKE_SOURCE_DIR}/cmake/corvak_unity.py key)
  string(APPEND key " ${root} ${CORVAK_UNITY_FILES} ${CORVAK_UNITY_BYTES} ${stretch}")
  foreach(path ${batchable})
    file(SHA1 ${path} sum)
    string(APPEND key " ${path} ${sum}")
  endforeach()
  string(SHA1 key "${key}")
  set(units)
  if(EXISTS ${dir}/key AND EXISTS ${dir}/sources)
    file(READ ${dir}/key old)
    if(old STREQUAL key)
      file(STRINGS ${dir}/sources units)
    endif()
  endif()
  if(NOT units)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/corvak_unity.py ${stretch} ${root} ${dir}
              ${CORVAK_UNITY_FILES} ${CORVAK_UNITY_BYTES} ${batchable}
      OUTPUT_FILE ${dir}.sources
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Grouping the sources of ${name} failed")
    endif()
    file(RENAME ${dir}.sources ${dir}/sources)
    file(WRITE ${dir}/key "${key}")
    file(STRINGS ${dir}/sources units)
  endif()
  set(${out} ${units} ${alone} PARENT_SCOPE)
endfunction()

function(corvak_add_test name)
  cmake_parse_arguments(T "PER_CASE" "LABEL;PROCESSORS;RESOURCE_LOCK" "SOURCES;LIBS;ENV" ${ARGN})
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
  corvak_unity_sources(${name} ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR} sources ${T_SOURCES})
  add_executable(${name} ${sources})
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
    set(T_LOCK)
    if(T_RESOURCE_LOCK)
      set(T_LOCK RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${T_ENV_ALL}" PROCESSORS ${T_PROCESSORS} ${T_LOCK})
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
