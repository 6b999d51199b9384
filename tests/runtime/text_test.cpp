/*
 * Covers the UTF-8 helpers: validity, replacement of broken bytes, trimming and cutting by
 * character. The inputs mix one- to four-byte characters with malformed sequences, so code that
 * counts bytes gives a wrong answer.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

namespace corvak {
namespace {

// The expected EF BF BD is U+FFFD. ED cannot be followed by A0, so the three surrogate bytes are
// replaced one by one, while E6 97 is a good start cut short and gives a single mark. The "b"
// stands in a literal of its own because \xffb would be read as one escape.
TEST(Utf8, ValidityAndLossyReplacement) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"abc", true, "abc"},
      {"çığ 日本", true, "çığ 日本"},
      {"a\xff"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE6\x97", false, "\xEF\xBF\xBD"},  // truncated sequence is one piece
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(TrimWhite, AsciiWhiteSpaceOnly) {
  EXPECT_EQ(trim_white(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_white("   "), "");
  EXPECT_EQ(trim_white(""), "");
}

TEST(FirstCharacters, CountsCharactersNotBytesAndNeverSplitsOne) {
  struct Case {
    std::string_view in;
    std::size_t limit;
    std::string_view out;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"ab", 5, "ab"},
      {"", 2, ""},
      {"abc", 0, ""},
      {"çığır", 3, "çığ"},            // two-byte letters count once
      {"日本語テキスト", 2, "日本"},  // three-byte letters too
      {"a😀b", 2, "a😀"},               // and a four-byte one
  };
  for (const auto& c : cases) EXPECT_EQ(first_characters(c.in, c.limit), c.out) << c.in;
}

}  // namespace
}  // namespace corvak
