/*
 * Checks the text conventions for results and arguments: escaping for JSON, the failure line with
 * its exit status, and strict number parsing that refuses anything left over.
 */
#include "corvak_tool/conventions.h"

#include <gtest/gtest.h>

namespace corvak::tools {
namespace {

TEST(Conventions, JsonKacisBlanksControlsAndEscapesQuotes) {
  // Tab, line feed and carriage return each become one space, as do 0x01 and 0x1F, while 0x7F and
  // text beyond ASCII stay.
  struct Row {
    std::string in, out;
  } rows[] = {
      {"a\tb\nc\rd", "a b c d"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"é ü ğ 日本", "é ü ğ 日本"},
      {std::string("x\x01\x1fy\x7f", 5), "x  y\x7f"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(jsonKacis(r.in), r.out) << r.in;
}

TEST(Conventions, FailureLineEscapesMessage) {
  EXPECT_EQ(failure_line("a\"b"), "{\"ok\":false,\"hata\":\"a\\\"b\"}\n");
}

TEST(Conventions, FailureExitsWithStatusZero) {
  // EXPECT_EXIT runs the call in a child process, since it ends the program. Even a failure must
  // give status 0.
  EXPECT_EXIT(basarisizYazdirVeCik("x"), ::testing::ExitedWithCode(0), "");
}

TEST(Conventions, Int64AcceptsSignAndDigitsOnly) {
  EXPECT_EQ(parse_int64("+12"), 12);
  EXPECT_EQ(parse_int64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_int64("9223372036854775807"), INT64_MAX);
  // 9223372036854775808 is one more than INT64_MAX, so it must be refused and not wrapped or
  // clamped.
  for (const char* bad : {"", "+", "1.0", " 1", "1x", "9223372036854775808", "abc"}) {
    EXPECT_FALSE(parse_int64(bad)) << bad;
  }
}

TEST(Conventions, NumberRefusesNonFinite) {
  EXPECT_EQ(parse_number("1.5"), 1.5);
  // 1e999 is well formed but too large for a double.
  for (const char* bad : {"", "x", "nan", "inf", "1e999", "2s"})
    EXPECT_FALSE(parse_number(bad)) << bad;
}

}  // namespace
}  // namespace corvak::tools
