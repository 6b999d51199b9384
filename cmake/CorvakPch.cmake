# Precompiled headers: the standard library, JSON and GoogleTest are parsed
# once per build instead of once per file. Only angle-bracket names go in, so
# the generated header reads the same in every clone and the compiler cache
# hits for it. Our own headers stay out: they change too often.
# Every C++ target of the tree shares one of two headers: the tests' (with
# GoogleTest) or the core's, made with its bottom layer corvak_runtime, which
# every other layer links anyway. Sharing needs one set of flags and macros,
# which the whole tree has (see -pthread in the top CMakeLists.txt); a target
# whose macros differ still builds, without the header (-Winvalid-pch says so).
find_package(nlohmann_json 3 REQUIRED)

# The core's libraries (the layers and subsystems of src/), the bulk of every
# build, compile from larger units as the test programs do
# (cmake/CorvakTest.cmake). A unit reaches its files through the library's
# include folder, which links its folders but not the loose files of src/:
# those compile alone.
get_property(corvak_src_targets DIRECTORY ${CMAKE_SOURCE_DIR}/src PROPERTY BUILDSYSTEM_TARGETS)
foreach(layer ${corvak_src_targets})
  get_target_property(type ${layer} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    continue()
  endif()
  get_target_property(dir ${layer} SOURCE_DIR)
  get_target_property(sources ${layer} SOURCES)
  set(in_folders)
  set(loose)
  foreach(src ${sources})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH rel ${dir} ${path})
    if(rel MATCHES "/" AND NOT rel MATCHES "^\\.\\./")
      list(APPEND in_folders ${src})
    else()
      list(APPEND loose ${src})
    endif()
  endforeach()
  # A subsystem library is one folder or a few: its own boundary keeps an
  # edit's regrouping local, so its files are one stretch.
  get_target_property(subsystem ${layer} CORVAK_SUBSYSTEM)
  set(stretch)
  if(subsystem)
    set(stretch ONE_STRETCH)
  endif()
  corvak_unity_sources(${layer} ${dir} ${dir} units ${stretch} ${in_folders})
  set_property(TARGET ${layer} PROPERTY SOURCES ${units} ${loose})
endforeach()
set(CORVAK_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <expected>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
  <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)

# The JSON library's heaviest templates are compiled once, in
# corvak_json_instances, and only declared in every other object (a fifth
# of a test object's compile, a tenth of a core one's). The header is named
# through an include folder, never by its path, so the precompiled headers
# stay the same in every clone and the compiler cache keeps hitting across
# them; a target whose header cannot be used reads the same declarations.
# OFF instantiates them in every object, as the library does on its own.
option(CORVAK_JSON_INSTANCES "Compile the JSON library's heaviest templates once" ON)
if(CORVAK_JSON_INSTANCES)
  list(APPEND CORVAK_PCH_COMMON <corvak_json_instances.h>)
endif()
set(corvak_json_instances_dir ${CMAKE_SOURCE_DIR}/cmake/pch)
add_library(corvak_json_instances STATIC ${CMAKE_SOURCE_DIR}/cmake/json_instances.cpp)
target_link_libraries(corvak_json_instances PRIVATE nlohmann_json::nlohmann_json)
target_include_directories(corvak_json_instances PRIVATE ${corvak_json_instances_dir})
target_include_directories(corvak_runtime PRIVATE ${corvak_json_instances_dir})
target_link_libraries(corvak_runtime PUBLIC corvak_json_instances)
target_precompile_headers(corvak_runtime PRIVATE ${CORVAK_PCH_COMMON})

# The tests' own code is glue around the product's: in the sanitizer build
# it compiles unoptimised, a third quicker, while the product's code keeps
# -Og. Every target sharing the tests' header takes the same options, which
# the header needs.
set(CORVAK_TEST_COMPILE_OPTIONS "$<$<BOOL:${CORVAK_SANITIZE}>:-O0>" CACHE STRING
    "Options the tests' own code compiles with, after the build type's")
if(CORVAK_BUILD_TESTS)
  add_library(corvak_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(corvak_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_precompile_headers(corvak_test_pch PRIVATE ${CORVAK_PCH_COMMON} <gtest/gtest.h> <gmock/gmock.h>)
  target_include_directories(corvak_test_pch PRIVATE ${corvak_json_instances_dir})
  target_compile_options(corvak_test_pch PRIVATE ${CORVAK_TEST_COMPILE_OPTIONS})
endif()

function(corvak_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    corvak_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

corvak_targets_below(${CMAKE_SOURCE_DIR} corvak_all_targets)
foreach(t ${corvak_all_targets})
  if(t STREQUAL "corvak_runtime" OR t STREQUAL "corvak_test_pch" OR t STREQUAL "corvak_json_instances")
    continue()
  endif()
  get_target_property(type ${t} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
    continue()
  endif()
  target_include_directories(${t} PRIVATE ${corvak_json_instances_dir})
  if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY)$")
    # Every program gets the one copy, whichever libraries it links (the
    # property, not target_link_libraries, works with either call form).
    set_property(TARGET ${t} APPEND PROPERTY LINK_LIBRARIES corvak_json_instances)
  endif()
  get_target_property(libs ${t} LINK_LIBRARIES)
  if(CORVAK_BUILD_TESTS AND "GTest::gtest" IN_LIST libs)
    target_precompile_headers(${t} REUSE_FROM corvak_test_pch)
    target_compile_options(${t} PRIVATE ${CORVAK_TEST_COMPILE_OPTIONS})
  else()
    target_precompile_headers(${t} REUSE_FROM corvak_runtime)
  endif()
endforeach()
