# Precompiled headers: the standard library, JSON and GoogleTest are parsed
# once per build instead of once per file. Only angle-bracket names go in, so
# the generated header reads the same in every clone and the compiler cache
# hits for it. Our own headers stay out: they change too often.
set(CORVAK_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <expected>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
  <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)

find_package(nlohmann_json 3 REQUIRED)
target_precompile_headers(corvak_core PRIVATE ${CORVAK_PCH_COMMON})

if(CORVAK_BUILD_TESTS)
  # One header for every test program, built once (REUSE_FROM needs the same
  # flags everywhere, which the tests have).
  add_library(corvak_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(corvak_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_precompile_headers(corvak_test_pch PRIVATE ${CORVAK_PCH_COMMON} <gtest/gtest.h> <gmock/gmock.h>)
  get_property(corvak_tests GLOBAL PROPERTY CORVAK_TEST_TARGETS)
  foreach(t ${corvak_tests})
    target_precompile_headers(${t} REUSE_FROM corvak_test_pch)
  endforeach()
endif()
