/*
 * Saves a window's size and position into a folder and checks what the reader restores from it.
 * The first test goes through the writer: an absent file gives the defaults, a second write
 * replaces the first, and no temporary file stays behind. The second test skips the writer and
 * plants JSON texts under the same file name, so the reader alone decides what is usable.
 */
#include "lib/window_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/temp_dir.h"

namespace corvak::lib {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(WindowState, WhatWasWrittenOnCloseIsReadBackAtStart) {
  TempDir dir;
  EXPECT_EQ(read_window_state(dir.path()), RestoredWindow{}) << "no file: the defaults";
  write_window_state(dir.path(), {1400, 900, -20, 35});
  EXPECT_EQ(read_window_state(dir.path()),
            (RestoredWindow{std::pair{1400, 900}, std::pair{-20, 35}}));
  write_window_state(dir.path(), {1000, 600, 5, 6});
  EXPECT_EQ(read_window_state(dir.path()).size, (std::pair{1000, 600})) << "replaced, not kept";
  EXPECT_FALSE(std::filesystem::exists(dir / ".window-state.json.yarim"));
}

TEST(WindowState, WhatAFileDoesNotGiveUsablyIsLeftToTheDefaults) {
  const std::pair size{1200, 700};
  const std::pair place{10, 20};
  constexpr int kIntMin = std::numeric_limits<int>::min(),
                kIntMax = std::numeric_limits<int>::max();
  struct Case {
    const char* text;
    RestoredWindow expected;
  };
  // Size and position are judged apart, each as a pair: one bad member drops its pair and leaves
  // the other. Numbers must be whole and fit an int without wrapping: 4294968496 is 2^32 + 1200
  // and would pass as width 1200 if cut to 32 bits.
  const Case cases[] = {
      {"", {}},
      {"{\"width\": 1200, \"hei", {}},
      {"[1200, 700, 10, 20]", {}},
      {"null", {}},
      {R"({"width": "1200", "height": 700, "x": "10", "y": 20})", {}},
      {R"({"width": 1200.5, "height": 700, "x": 10.0, "y": 20})", {}},
      {R"({"width": 899, "height": 700, "x": 10, "y": 20})", {std::nullopt, place}},
      {R"({"width": 1200, "height": 499, "x": 10, "y": 20})", {std::nullopt, place}},
      {R"({"width": 16385, "height": 700})", {}},
      {R"({"width": 1e300, "height": 1e300, "x": 1e300, "y": -1e300})", {}},
      {R"({"width": 4294968496, "height": 700, "x": 4294967306, "y": 20})", {}},
      {R"({"width": 1200, "height": 700, "x": 10})", {size, std::nullopt}},
      {R"({"width": 1200, "height": 700, "x": 10, "y": 20, "more": true})", {size, place}},
      {R"({"width": 16384, "height": 500, "x": -2147483648, "y": 2147483647})",
       {std::pair{16384, 500}, std::pair{kIntMin, kIntMax}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir / ".window-state.json", c.text);
    EXPECT_EQ(read_window_state(dir.path()), c.expected);
  }
}

}  // namespace
}  // namespace corvak::lib
