// The phrase lists as prepared for matching, and whole-word matching.
#include "konusma_kalibre/phrases.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dil_kaydi/normalize.h"

namespace corvak::konusma_kalibre {
namespace {

using Words = std::vector<std::string>;

// The counts are exact, so adding or removing a phrase means updating them here. The checks by
// index below also rely on the order of the credit list.
TEST(PhraseLists, HoldTheirCountsAndOnlyCjkPhrasesAreCompacted) {
  EXPECT_EQ(credit_phrases().size(), 16u);
  EXPECT_EQ(channel_phrases().size(), 124u);
  const auto compacted = std::count_if(channel_phrases().begin(), channel_phrases().end(),
                                       [](const PhraseEntry& p) { return p.compact.has_value(); });
  EXPECT_EQ(compacted, 23);
  // The two credit lines named by role only never match anything.
  EXPECT_TRUE(credit_phrases()[0].words.empty());
  EXPECT_TRUE(credit_phrases()[1].words.empty());
  EXPECT_EQ(credit_phrases()[2].words, (Words{"bu", "dizinin", "betimlemesi"}));
  // The mask has no elements, so matching an empty phrase has to return false without flagging
  // anything.
  std::vector<bool> mask;
  EXPECT_FALSE(match_phrase(Words{"altyazi"}, credit_phrases()[0].words, mask));
}

TEST(PhraseLists, PunctuationSpacingAndCaseSeparateWordsAlike) {
  EXPECT_EQ(prepare_phrase("don't forget to subscribe").words,
            (Words{"don", "t", "forget", "to", "subscribe"}));
  // Whole entries are compared, so the compact forms must agree as well as the words.
  EXPECT_EQ(prepare_phrase("abonnez-vous"), prepare_phrase("abonnez vous"));
  EXPECT_EQ(prepare_phrase("untertitel:"), prepare_phrase("untertitel"));
  // Folding reduces İ to i, ğ to g and ç to c, which lets accented and plain spellings meet.
  EXPECT_EQ(prepare_phrase("İZLEDİĞİNİZ için").words, (Words{"izlediginiz", "icin"}));
  // Kana and ideographs are letters: a Japanese phrase is one word.
  const PhraseEntry ja = prepare_phrase("ご視聴ありがとうございました");
  EXPECT_EQ(ja.words.size(), 1u);
  EXPECT_EQ(ja.compact, "ご視聴ありがとうございました");
  EXPECT_EQ(prepare_phrase("구독과 좋아요").compact, "구독과좋아요");
}

TEST(PhraseMatching, FindsTheFirstWholeWordOccurrenceAndFlagsIt) {
  struct Case {
    std::string line;
    std::string phrase;
    bool found;
    std::vector<bool> mask;
  };
  // The mask has one flag per word of the line. In "see you see you" the first pair is flagged and
  // the second left alone, and a failed match leaves the mask as it was.
  const Case cases[] = {
      {"SUBSCRIBE!", "subscribe", true, {true}},
      {"I subscribed", "subscribe", false, {false, false}},
      {"구독과 좋아요 부탁드립니다", "구독과 좋아요", true, {true, true, false}},
      {"see you see you", "see you", true, {true, true, false, false}},
      {"you", "see you", false, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The line gets the Turkish case folding before it is split, since match_phrase is given
    // prepared phrase words to compare with. The mask must be sized to the line's words
    // beforehand.
    const Words words = alnum_words(corvak::fold_case_turkish(c.line));
    std::vector<bool> mask(words.size(), false);
    EXPECT_EQ(match_phrase(words, prepare_phrase(c.phrase).words, mask), c.found);
    EXPECT_EQ(mask, c.mask);
  }
}

TEST(PhraseMatching, WordsAndCompactFormsKeepOnlyLettersAndDigits) {
  // Splitting does not fold: "ça" keeps its ç here, while prepare_phrase turns "için" into "icin".
  EXPECT_EQ(alnum_words("  -- 2x, ça va?! "), (Words{"2x", "ça", "va"}));
  EXPECT_TRUE(alnum_words("... !!").empty());
  EXPECT_EQ(compact_alnum_text("a-b c_1"), "abc1");
}

}  // namespace
}  // namespace corvak::konusma_kalibre
