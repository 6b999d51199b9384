/*
 * Checks the lookups that read months, relative dates and filler words out of the registry's word
 * lists for a chosen set of languages. Words arrive already folded, as normalized_words produces
 * them, and are compared whole. Some languages count even when the set leaves them out, and a word
 * protected or marked as no date by one language in the set overrides another language's reading.
 * The filler iterator walks the chosen languages in registry order and applies the same protection
 * as the single-word check.
 */
#include "dil_kaydi/word_lists.h"

#include <gtest/gtest.h>

#include "dil_kaydi_support.h"

namespace corvak {
namespace {

using testing_support::langs;

// Shared by the month and relative-date tables: want is a month from 1 to 12 in the first, and a
// number of days back in the second.
struct WordCase {
  std::string_view word;
  LanguageSet set;
  std::optional<int> want;
};

// Adding a language can change or remove an answer. "jan" is 1 for Turkish alone, none once
// Spanish joins, and 1 again for English with Spanish. "mar" gives none for Spanish alone.
TEST(MonthOfWord, NamesAndAbbreviations) {
  const WordCase cases[] = {
      {"mayis", langs({"de"}), 5},  // Turkish and English names in any set
      {"march", langs({"ja"}), 3},
      {"aralik", LanguageSet{}, 12},
      {"sept", langs({"en"}), 9},
      {"sept", langs({"de"}), 9},  // through the German abbreviations
      {"sept", langs({"ja"}), std::nullopt},
      {"setiembre", langs({"es"}), 9},
      {"setiembre", langs({"en", "pt"}), std::nullopt},
      {"fevrier", langs({"fr"}), 2},
      {"fevrier", langs({"en"}), std::nullopt},
      {"jan", langs({"tr", "es"}), std::nullopt},
      {"jan", langs({"tr"}), 1},
      {"jan", langs({"tr", "pt"}), 1},  // through the Portuguese abbreviations
      {"jan", langs({"en", "es"}), 1},
      {"dec", langs({"tr"}), 12},
      {"may", langs({"fr"}), 5},
      {"mrz", langs({"de"}), 3},
      {"marz", langs({"de"}), 3},
      {"mar", langs({"es"}), std::nullopt},
      {"out", langs({"pt"}), 10},
      {"out", langs({"en", "pt"}), 10},  // not an English abbreviation: on to Portuguese
      {"ottobre", langs({"it"}), 10},
      {"сентября", langs({"ru"}), 9},
      {"\u0645\u0627\u0631\u0633", langs({"ar"}), 3},
      {"foo", langs({"en", "de", "fr"}), std::nullopt},
  };
  for (const WordCase& c : cases) EXPECT_EQ(month_of_word(c.word, c.set), c.want) << c.word;
}

// This lookup has no languages that always count: "ocak" finds nothing in an empty set, whereas
// month_of_word accepts "aralik" there. The Dutch "mrt" shows that abbreviations are searched as
// well as full names.
TEST(MonthInLanguages, OnlyTheChosenLanguages) {
  EXPECT_EQ(month_in_languages(langs({"de"}), "dezember"), 12);
  EXPECT_EQ(month_in_languages(langs({"nl"}), "mrt"), 3);
  // English abbreviations are not found here, although month_of_word gives 1 for the same word
  // with English and Spanish chosen.
  EXPECT_EQ(month_in_languages(langs({"en"}), "jan"), std::nullopt);
  EXPECT_EQ(month_in_languages(LanguageSet{}, "ocak"), std::nullopt);
  // A blank-holding entry never equals one word.
  EXPECT_EQ(month_in_languages(langs({"ar"}), "\u0643\u0627\u0646\u0648\u0646"), std::nullopt);
}

// The result counts days back, so today is 0 and the day before yesterday is 2. Turkish and
// English words count in any set, while "heute" needs German. "hier" is 1 for French but none once
// German joins, because German lists it as not a date. "morgen" belongs to no group, so it gives
// none.
TEST(RelativeDateWord, GroupsAndWordsThatAreNotDates) {
  const WordCase cases[] = {
      {"dun", langs({"ja"}), 1},
      {"bugun", LanguageSet{}, 0},
      {"ayer", langs({"de"}), 1},  // Spanish and Portuguese always count
      {"anteontem", LanguageSet{}, 2},
      {"hier", langs({"fr"}), 1},
      {"hier", langs({"fr", "en"}), 1},
      {"hier", langs({"fr", "de"}), std::nullopt},
      {"heute", langs({"de"}), 0},
      {"heute", langs({"en"}), std::nullopt},
      {"vorgestern", langs({"de", "fr"}), 2},
      {"aujourdhui", langs({"fr"}), 0},
      {"aujourd\u2019hui", langs({"fr"}), 0},
      {"昨日", langs({"zh"}), 1},
      {"昨日", langs({"ja"}), 1},
      {"그제", langs({"ko"}), 2},
      {"\u0627\u0645\u0633", langs({"ar"}), 1},
      {"today", langs({"fr"}), 0},
      {"morgen", langs({"de", "nl"}), std::nullopt},
  };
  for (const WordCase& c : cases) EXPECT_EQ(relative_date_word(c.word, c.set), c.want) << c.word;
}

// A word is a filler if a chosen language lists it and no chosen language protects it. "die" is a
// filler for German alone, but adding English, which protects it, makes it an ordinary word. An
// empty set has no fillers, and the empty word is not one.
TEST(LanguageFillerWord, ProtectedWordsWin) {
  struct Case {
    LanguageSet set;
    std::string_view word;
    bool filler;
  };
  const Case cases[] = {
      {langs({"en"}), "the", true},        {langs({"en"}), "die", false},
      {langs({"de"}), "die", true},        {langs({"de", "en"}), "die", false},
      {langs({"tr", "en"}), "is", false},  // Turkish protects iş
      {langs({"en"}), "is", true},         {langs({"tr"}), "icin", true},
      {langs({"fr", "pt"}), "par", false}, {langs({"fr"}), "par", true},
      {langs({"ko"}), "은", true},         {langs({"ja"}), "の", true},
      {LanguageSet{}, "the", false},       {langs({"en"}), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_language_filler_word(c.set, c.word), c.filler) << c.word;
  }
}

// Drains the iterator into strings of its own, so the result does not depend on the iterator after
// it returns.
std::vector<std::string> all_fillers(LanguageSet set) {
  std::vector<std::string> out;
  FillerWords words(set);
  while (auto word = words.next_filler_word()) out.emplace_back(*word);
  // An ended iterator stays ended.
  EXPECT_EQ(words.next_filler_word(), std::nullopt);
  return out;
}

TEST(NextFillerWord, LanguageByLanguage) {
  const auto es_pt = all_fillers(langs({"es", "pt"}));
  // Both languages list "de" and the iterator does not merge repeats, so a caller can meet the
  // same word twice.
  EXPECT_EQ(std::count(es_pt.begin(), es_pt.end(), "de"), 2);
  const auto fr_pt = all_fillers(langs({"fr", "pt"}));
  // French lists "par" as a filler, but Portuguese protects it; protection therefore works across
  // languages, not only within one list.
  EXPECT_EQ(std::count(fr_pt.begin(), fr_pt.end(), "par"), 0);
  EXPECT_EQ(fr_pt.front(), "le");  // fr comes before pt in the registry

  const auto tr = all_fillers(langs({"tr"}));
  // The full list pins order as well as content, in folded spelling: için is stored as "icin".
  EXPECT_EQ(tr, (std::vector<std::string>{"ve", "ile", "bir", "bu", "o", "da", "de", "mi", "mu",
                                          "ki", "icin", "gibi", "ya", "veya", "ise"}));
  const auto tr_en = all_fillers(langs({"en", "tr"}));
  EXPECT_EQ(std::count(tr_en.begin(), tr_en.end(), "is"), 0);
  EXPECT_EQ(std::count(tr_en.begin(), tr_en.end(), "at"), 0);
  // The total is 25: ten English words remain and Turkish keeps its 15.
  EXPECT_EQ(tr_en.size(), 14u - 4u + 15u);  // en loses an, on, at, is to Turkish
  EXPECT_TRUE(all_fillers(LanguageSet{}).empty());
  // Polish is a known language without word lists, so choosing it gives the same result as an
  // empty set.
  EXPECT_TRUE(all_fillers(langs({"pl"})).empty());
}

// Ends are trimmed, letters are folded and a run of blanks becomes one space, so "\r\n" does not
// leave two. No-break and ideographic spaces count as blanks too. The apostrophe stays, which
// keeps "istanbul'da" one word.
TEST(NormalizedWords, TrimFoldAndSingleBlanks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\t\tDün  İstanbul'da\n", "dun istanbul'da"},
      {"  Şubat \u00a0\u3000 MÄRZ ", "subat marz"},
      {"a\r\nb\tc", "a b c"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(normalized_words(text), want) << text;
}

}  // namespace
}  // namespace corvak
