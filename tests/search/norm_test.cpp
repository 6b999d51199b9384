// Search tokens, word lists, characters and the lowercasing for the image model.
#include "search/norm.h"

#include <gtest/gtest.h>

#include "dil_kaydi/dil_kaydi_support.h"

namespace corvak::search {
namespace {

using testing_support::langs;

// No code point is negative, so -1 can mark a side without a linked neighbour.
constexpr std::int32_t kNone = -1;

// Each wanted token holds its text, then the code point linked before it and the one linked after
// it.
struct TokenCase {
  std::string_view text;
  std::vector<QueryToken> want;
};

// Links join only adjacent characters of scripts that are cut one by one, so a Latin letter, a
// digit or a space between them breaks the chain, while Korean stays whole. Text after an
// apostrophe inside a word is dropped, as in Ankara'da, but a leading apostrophe is just skipped.
// A link names the base letter, not its mark: the token after U+304B U+3099 points back to 0x304B.
TEST(TokenizeQuery, CutsTextsIntoLinkedTokens) {
  const std::int32_t to = 0x6771, kyo = 0x4EAC, ta = 0x30BF, wa = 0x30EF, bar = 0x30FC;
  const TokenCase cases[] = {
      {"東京タワー",
       {{"東", kNone, kyo}, {"京", to, ta}, {"タ", kyo, wa}, {"ワ", ta, bar}, {"ー", wa, kNone}}},
      {"日a本", {{"日", kNone, kNone}, {"a", kNone, kNone}, {"本", kNone, kNone}}},
      {"abc日", {{"abc", kNone, kNone}, {"日", kNone, kNone}}},
      {"DSC_1234.MP4", {{"DSC", kNone, kNone}, {"1234", kNone, kNone}, {"MP4", kNone, kNone}}},
      {"Ankara'da", {{"Ankara", kNone, kNone}}},
      {"'rock'n'roll", {{"rock", kNone, kNone}}},
      {"l'été", {{"l", kNone, kNone}}},
      {"l\u2019été", {{"l", kNone, kNone}}},
      {"2024年", {{"2024", kNone, kNone}, {"年", kNone, kNone}}},
      {"서울에서", {{"서울에서", kNone, kNone}}},
      {"Ça va?", {{"Ça", kNone, kNone}, {"va", kNone, kNone}}},
      // Runs never cross white space.
      {"東 京", {{"東", kNone, kNone}, {"京", kNone, kNone}}},
      // A mark after a kana stays in its token; after a Latin letter in the word.
      {"か\u3099き", {{"か\u3099", kNone, 0x304D}, {"き", 0x304B, kNone}}},
      {"e\u0301t\u00e9", {{"e\u0301t\u00e9", kNone, kNone}}},
      // Thai vowel signs join their letter; the letters are linked one by one.
      {"\u0e01\u0e34\u0e19", {{"\u0e01\u0e34", kNone, 0x0E19}, {"\u0e19", 0x0E01, kNone}}},
      // Operators and punctuation never survive.
      {"\"kırmızı\" (araba) -OR- a*b^c:d",
       {{"kırmızı", kNone, kNone},
        {"araba", kNone, kNone},
        {"OR", kNone, kNone},
        {"a", kNone, kNone},
        {"b", kNone, kNone},
        {"c", kNone, kNone},
        {"d", kNone, kNone}}},
      {"x\u3000y\u00a0z", {{"x", kNone, kNone}, {"y", kNone, kNone}, {"z", kNone, kNone}}},
      {"", {}},
      {" \t\n\u2003", {}},
      {"'''", {}},
      {"?!… 🙂 --", {}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(tokenize_query(c.text), c.want) << c.text;
  }
}

// The cutting is that of tokenize_query with the links left out, so the two must change together.
TEST(QueryWords, AreTheTokenTexts) {
  EXPECT_EQ(query_words("DSC_1234.MP4 東京"),
            (std::vector<std::string>{"DSC", "1234", "MP4", "東", "京"}));
  EXPECT_TRUE(query_words("  ").empty());
}

// A combining mark belongs to the character before it; marks at the very start have none and form
// one piece together.
TEST(SplitCharacters, KeepsMarksWithTheirCharacter) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> want;
  } cases[] = {
      {"e\u0301te", {"e\u0301", "t", "e"}},
      {"\u0301\u0301a", {"\u0301\u0301", "a"}},
      {"東京", {"東", "京"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_characters(c.text), c.want) << c.text;
  // Counts characters, not bytes or code points: this text has five bytes and four code points but
  // three characters.
  EXPECT_EQ(character_count("e\u0301te"), 3u);
}

TEST(LowercaseForLanguage, AppliesTurkishRulesOnlyWhenTheyBelong) {
  const struct {
    std::string_view text;
    LanguageSet languages;
    std::string_view want;
  } cases[] = {
      {"ISTANBUL", langs({"tr"}), "ıstanbul"},
      {"ISTANBUL", langs({"tr", "en"}), "istanbul"},
      {"İSTANBUL IŞIK", langs({"tr", "en"}), "istanbul ışık"},
      {"İSTANBUL", langs({"tr"}), "istanbul"},
      {"IŞIK", langs({"en"}), "işik"},
      {"İSTANBUL", langs({"en"}), "i\u0307stanbul"},
      {"ÇAĞ ÖLÇÜ", langs({"de"}), "çağ ölçü"},
      {"", langs({"tr"}), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lowercase_for_language(c.text, c.languages), c.want) << c.text;
}

}  // namespace
}  // namespace corvak::search
