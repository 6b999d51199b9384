// Whether a stored text holds a word of a query.
#include "search/query_word_matcher.h"

#include <gtest/gtest.h>

#include "dil_kaydi/dil_kaydi_support.h"
#include "dil_kaydi/unicode.h"

namespace corvak::search {
namespace {

using testing_support::langs;

// Each row goes through the one-call form, which takes both strings raw, so case, accents and
// spacing are evened out inside it: "creme" finds "Café crème" and "BAHCE" finds "bahçede". A
// query that is empty or only whitespace matches nothing rather than everything.
TEST(TextHasQueryWords, TableOfTextsAndQueries) {
  const LanguageSet tr = langs({"tr", "en"});
  const LanguageSet en = langs({"en"});
  const struct {
    std::string_view text;
    std::string_view query;
    LanguageSet languages;
    bool want;
  } cases[] = {
      {"Kediler bahçede", "kedi", tr, true},
      {"Kediler bahçede", "bahçe", tr, true},
      {"Kediler bahçede", "BAHCE", en, true},
      {"Kediler bahçede", "köpek", tr, false},
      // Longer than every term, but its stem begins one, only with Turkish.
      {"araba yolu", "arabada", tr, true},
      {"araba yolu", "arabada", en, false},
      // One character matches only an equal term.
      {"a b cat", "c", tr, false},
      {"a b cat", "b", tr, true},
      // Unspaced scripts are looked up with the spaces removed.
      {"東 京 タワー", "東京", tr, true},
      {"東 京 タワー", "京都", tr, false},
      {"東京タワー", "タワー", en, true},
      {"İSTANBUL ışıkları", "istanbul Işık", tr, true},
      {"Café crème", "creme", en, true},
      {"서울에서 만나요", "서울", en, true},
      {"anything", "", tr, false},
      {"anything", " \t ", tr, false},
      {"", "kedi", tr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_has_query_words(c.text, c.query, c.languages), c.want)
        << c.text << " / " << c.query;
  }
}

// The words prepared once answer every text as the per-word matcher does.
TEST(QueryWords, AnswerAsTheMatcherOfEachWord) {
  const LanguageSet tr = langs({"tr", "en"});
  const LanguageSet en = langs({"en"});
  const std::string_view texts[] = {"Kediler bahçede",
                                    "İSTANBUL ışıkları",
                                    "ISIK",
                                    "Işıl ışıl",
                                    "araba yolu",
                                    "東 京 タワー",
                                    "東京タワー",
                                    "Café crème",
                                    "서울에서 만나요",
                                    "",
                                    "   ",
                                    "a b cat",
                                    "DENİZ kenarı",
                                    "denizde"};
  const std::string_view queries[] = {
      "kedi", "ışık",   "IŞIK",        "istanbul Işık", "arabada", "東京",
      "京都", "タワー", "creme",       "서울",          "",        " \t ",
      "c",    "b",      "deniz kenar", "denizde",       "İ",       "x 東京 y"};
  for (const LanguageSet languages : {tr, en}) {
    for (const std::string_view query : queries) {
      // One object answers all the texts in turn, so anything it kept from one text would show up
      // as a wrong answer for a later one.
      const QueryWords words(query, languages);
      for (const std::string_view text : texts) {
        const TextMatcher matcher = text_matcher_new(text, languages);
        // The expected answer is an OR over the query's words: one hit is enough, so "x 東京 y"
        // needs only its middle word to be found. A blank query skips the loop and stays false.
        bool want = false;
        if (!dil_kaydi::unicode::trim_white(query).empty())
          for (const std::string& word : words_of_text(query))
            want = want || matcher_hits_word(matcher, word, languages);
        // The same answer is asked for in three ways: from the raw text, from a matcher made
        // beforehand, and from both raw strings in one call. A change to one of them has to keep
        // the other two in step.
        EXPECT_EQ(words.found_in(text), want) << text << " / " << query;
        EXPECT_EQ(words.hits(matcher), want) << text << " / " << query;
        EXPECT_EQ(text_has_query_words(text, query, languages), want) << text << " / " << query;
      }
    }
  }
}

TEST(WordsOfText, JoinsLinkedUnspacedTokens) {
  EXPECT_EQ(words_of_text("Kırmızı 東京タワー x 日本"),
            (std::vector<std::string>{"kirmizi", "東京タワー", "x", "日本"}));
  // A space still splits here: only tokens that touch are joined, so this gives two words where
  // 東京タワー above stays one.
  EXPECT_EQ(words_of_text("東 京"), (std::vector<std::string>{"東", "京"}));
}

TEST(MatcherTerms, AddTurkishVariantsOnlyWithTurkish) {
  EXPECT_EQ(matcher_terms("Nerde kaldın", langs({"en"})),
            (std::vector<std::string>{"nerde", "kaldin"}));
  const auto tr = matcher_terms("Nerde kaldın", langs({"tr"}));
  // Stops the test before tr[2] could read past the end. The variant is a third entry, beyond the
  // two words of the text.
  ASSERT_GE(tr.size(), 3u);
  EXPECT_EQ(tr[2], "nerede");
  // The compact form loses the tab as well as the space.
  const TextMatcher matcher = text_matcher_new("東 京\tタワー", langs({"ja"}));
  EXPECT_EQ(matcher.compact, "東京タワー");
}

}  // namespace
}  // namespace corvak::search
