#include "runtime/unicode_case.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

namespace corvak {
namespace {

// The slow, sure way: a round trip through ICU's UTF-16 strings.
std::string icu_lower(const std::string& text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

TEST(LowercaseUnicode, AgreesWithIcuOnEveryAsciiByteAndMixedNames) {
  std::string every;
  for (int c = 1; c < 0x80; ++c) every += static_cast<char>(c);
  EXPECT_EQ(lowercase_unicode(every), icu_lower(every));
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"C0001M01.XML", "c0001m01.xml"},
      {"", ""},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"GÜN 5_İZMİR.MP4", "gün 5_i\xCC\x87zmi\xCC\x87r.mp4"},  // root locale: İ keeps its dot
      {"IŞIK", "işik"},
      {"ΟΔΟΣ", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // a last sigma takes its final form
      {"a\xff"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // a broken byte reads as the replacement character
  };
  std::string dotted, lowered;  // grows by half: past the first guess at the length
  for (int i = 0; i < 20; ++i) dotted += "\xC4\xB0", lowered += "i\xCC\x87";
  cases.push_back({dotted, lowered});
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_unicode(c.in), c.out) << c.in;
    EXPECT_EQ(lowercase_unicode(c.in), icu_lower(c.in)) << c.in;
  }
}

}  // namespace
}  // namespace corvak
