// whisper-cli's -ojf output read into sentences, raw segments and scores:
// fixtures in that layout, and small inline outputs for the time rules.
#include "transcribe/ayristirma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::transcribe {
namespace {

// A file that cannot be opened gives an empty string, which the parser refuses, so a misplaced
// fixture shows up as a failed parse in the test that uses it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(CORVAK_SOURCE_DIR) + "/tests/fixtures/whisper/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One segment with the given offsets (JSON text) and a plain text.
std::string one_segment(const std::string& offsets) {
  // The offsets go in as raw JSON without quotes, so a row can also supply a wrong type, such as
  // an array or a null.
  return R"({"transcription":[{"offsets":)" + offsets + R"(,"text":" We roll the camera"}]})";
}

class ParseTest : public testing::HomeTest {};

TEST_F(ParseTest, SegmentTimesAreCheckedAgainstTheAudioLength) {
  struct Case {
    std::string offsets;
    std::optional<std::pair<std::int64_t, std::int64_t>> times;  // none: refused
    std::string fault;
  };
  // The audio is 10000 ms long. A segment starting at 10500 is pulled back to the end and becomes
  // empty, while one starting at 12000 is too far out and is refused. 1234.5 rounds up to 1235. A
  // null or a missing object counts as no time, but a string or a negative end counts as an
  // invalid one.
  const Case cases[] = {
      {R"({"from":12000,"to":12500})", std::nullopt, "SureyiAsiyor"},
      {R"({"from":10500,"to":11000})", std::pair<std::int64_t, std::int64_t>{10000, 10000}, ""},
      {R"({"from":1234.5,"to":2000})", std::pair<std::int64_t, std::int64_t>{1235, 2000}, ""},
      {R"({"from":-0.0,"to":10})", std::pair<std::int64_t, std::int64_t>{0, 10}, ""},
      {R"({"from":100,"to":-5})", std::nullopt, "ZamanGecersiz"},
      {R"({"from":100,"to":"200"})", std::nullopt, "ZamanGecersiz"},
      {R"({"from":100,"to":null})", std::nullopt, "ZamanYok"},
      {R"({"from":300,"to":200})", std::nullopt, "TersAralik"},
      {R"([100,200])", std::nullopt, "ZamanYok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsets);
    const auto parsed =
        parse_whisper_json(one_segment(c.offsets), 10000, std::nullopt, WordTiming::TokenOffsets);
    // Has to stop the test on a mismatch, because the branch below reads the parsed value whenever
    // the row expects times.
    ASSERT_EQ(parsed.has_value(), c.times.has_value());
    if (c.times) {
      ASSERT_EQ(parsed->raw_segments.size(), 1u);
      EXPECT_EQ(parsed->raw_segments[0].baslangic, c.times->first);
      EXPECT_EQ(parsed->raw_segments[0].bitis, c.times->second);
    } else {
      EXPECT_NE(log_text().find("(ilk neden " + c.fault + ")"), std::string::npos) << log_text();
    }
  }
}

TEST_F(ParseTest, OneFaultySegmentRefusesTheWholeOutput) {
  // Eight of the ten segments are sound, yet none of them is kept. The log gives the count of bad
  // segments and only the first reason.
  EXPECT_FALSE(parse_whisper_json(fixture("two_faults.json"), std::nullopt, std::nullopt,
                                  WordTiming::TokenOffsets));
  EXPECT_NE(log_text().find("whisper çıktısı geçersiz: 2/10 segment bozuk (ilk neden ZamanYok) — "
                            "çözümlenemedi sayılıyor"),
            std::string::npos)
      << log_text();
}

TEST_F(ParseTest, UnreadableOutputsGiveNothingSilently) {
  // These inputs fail before any segment is looked at: they are not JSON, or have no transcription
  // array. They are refused like faulty segments, but without a log line.
  for (const std::string text :
       {"", "not json", "[]", R"({"transcription":{}})", R"({"result":{}})"}) {
    EXPECT_FALSE(parse_whisper_json(text, std::nullopt, std::nullopt, WordTiming::TokenOffsets))
        << text;
  }
  EXPECT_EQ(log_text().find("whisper"), std::string::npos);
  // An empty transcription array is a valid answer and not a refusal, so a caller can tell
  // "nothing was said" from "could not be read". The language code is lowered from DE to de, and
  // with no tokens there is no score.
  const auto empty = parse_whisper_json(R"({"transcription":[],"result":{"language":"DE"}})",
                                        std::nullopt, std::nullopt, WordTiming::TokenOffsets);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sentences.empty());
  EXPECT_TRUE(empty->raw_segments.empty());
  EXPECT_EQ(empty->language, "de");
  EXPECT_FALSE(empty->clip_score);
}

TEST_F(ParseTest, TokensBecomeTimedWordsAndConfidences) {
  const auto parsed =
      parse_whisper_json(fixture("hello.json"), 4000, std::nullopt, WordTiming::TokenOffsets);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->language, "en");
  // The channel phrase is dropped: a whole-audio run has no voice activity to save it.
  ASSERT_EQ(parsed->sentences.size(), 2u);
  EXPECT_EQ(parsed->sentences[0].text, "Hello, world");
  // Confidences are whole percentages of the word probabilities, so 0.8 becomes 80 and 0.6 becomes
  // 60.
  EXPECT_EQ(parsed->sentences[0].word_confidences, (std::vector<std::uint8_t>{80, 60}));
  EXPECT_FALSE(parsed->sentences[0].label);
  EXPECT_EQ(parsed->sentences[1].text, "Rolling");
  ASSERT_EQ(parsed->raw_segments.size(), 2u);
  // With token offsets each word keeps its own end, so a gap may remain: the first word ends at
  // 600 and the second starts at 700.
  const std::vector<Kelime> hello{{"Hello,", 0, 600, 0.8, "token_offset"},
                                  {"world", 700, 1400, 0.6, "token_offset"}};
  EXPECT_EQ(parsed->raw_segments[0].kelimeler, hello);
  // "p" 1.2 costs the segment its timed words, not its sentence.
  EXPECT_EQ(parsed->raw_segments[1].metin, "Rolling");
  EXPECT_TRUE(parsed->raw_segments[1].kelimeler.empty());
  // The clip score is the mean natural logarithm over all nine token probabilities, about -0.22
  // here. The 1.2 that costs its segment the timed words still counts in this sum.
  const double ps[] = {0.9, 0.8, 0.4, 0.6, 0.9, 0.9, 0.9, 0.9, 1.2};
  double sum = 0;
  for (double p : ps) sum += std::log(p);
  ASSERT_TRUE(parsed->clip_score);
  EXPECT_NEAR(*parsed->clip_score, sum / 9, 1e-9);
}

TEST_F(ParseTest, DtwWordsEndWhereTheNextOneStarts) {
  const auto parsed =
      parse_whisper_json(fixture("hello.json"), 4000, std::nullopt, WordTiming::Dtw);
  ASSERT_TRUE(parsed);
  // The first word's end moves from 600 to 700, the start of the second. The last word of a
  // segment has no successor inside it, so its end, 2050, comes from the first real token of the
  // next segment.
  const std::vector<Kelime> hello{{"Hello,", 20, 700, 0.8, "dtw"},
                                  {"world", 700, 2050, 0.6, "dtw"}};
  EXPECT_EQ(parsed->raw_segments[0].kelimeler, hello);
  // Without a DTW time on the next segment's first real token, the end is unknown.
  const std::string text =
      R"({"transcription":[{"offsets":{"from":0,"to":900},"text":" Go on","tokens":[{"text":" Go","p":0.9,"t_dtw":0},)"
      R"({"text":" on","p":0.9,"t_dtw":40}]},{"offsets":{"from":1000,"to":1900},"text":" Fine now",)"
      R"("tokens":[{"text":"[_BEG_]","p":0.9},{"text":" Fine","p":0.9},{"text":" now","p":0.9,"t_dtw":150}]}]})";
  // " Go" could end where " on" starts, but " on" needs the start of " Fine", which has no time;
  // [_BEG_] is a marker and is passed over. One word without an end empties the word list of its
  // whole segment, while the segment itself stays.
  const auto missing = parse_whisper_json(text, 2000, std::nullopt, WordTiming::Dtw);
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->raw_segments.size(), 2u);
  EXPECT_TRUE(missing->raw_segments[0].kelimeler.empty());
  EXPECT_TRUE(missing->raw_segments[1].kelimeler.empty());  // " Fine" has no DTW time either
}

TEST_F(ParseTest, UnspacedWordsTakeTheGeometricMeanOthersTheLowest) {
  // A word made of several tokens needs a single figure. For token values 0.9 and 0.4 the lowest
  // gives 40 and the geometric mean gives 60, so the choice of rule shows clearly in the result.
  const auto parsed = parse_whisper_json(fixture("confidences.json"), std::nullopt, std::nullopt,
                                         WordTiming::TokenOffsets);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->sentences.size(), 2u);
  EXPECT_EQ(parsed->sentences[0].word_confidences, std::vector<std::uint8_t>{71});
  EXPECT_EQ(parsed->sentences[1].word_confidences, std::vector<std::uint8_t>{50});
}

TEST_F(ParseTest, ACollapsedLoopLosesItsConfidencesAndLowScoresAreLogged) {
  const std::string text =
      R"({"transcription":[{"offsets":{"from":0,"to":2000},"text":" yes yes yes yes","tokens":[)"
      R"({"text":" yes","p":0.2},{"text":" yes","p":0.3},{"text":" yes","p":0.2},{"text":" yes","p":0.3}]}]})";
  const auto parsed =
      parse_whisper_json(text, std::nullopt, std::nullopt, WordTiming::TokenOffsets);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->sentences.size(), 1u);
  EXPECT_EQ(parsed->sentences[0].text, "yes");
  // Four values no longer match the single word that is left, so the list is emptied instead of
  // keeping one of them.
  EXPECT_TRUE(parsed->sentences[0].word_confidences.empty());
  EXPECT_EQ(parsed->raw_segments[0].metin, "yes yes yes yes");  // raw segments keep what was heard
  EXPECT_NE(log_text().find("güven eşiğinin altında 1 segment — tutuldu, kelimeleri işaretli"),
            std::string::npos);
}

TEST_F(ParseTest, VoiceActivityKeepsALabelledLineOverSpeech) {
  const std::string text = R"({"transcription":[{"offsets":{"from":0,"to":500},"text":" OK"}]})";
  // Without voice activity the short line is dropped from the sentences. The same text is parsed
  // again below, so only the context can make the difference.
  EXPECT_TRUE(
      parse_whisper_json(text, 1000, std::nullopt, WordTiming::TokenOffsets)->sentences.empty());
  // The context places the 1000 ms that whisper heard at 5000 to 6000 of the full audio, with
  // speech from 5000 to 5400. The line at 0 to 500 lands on 5000 to 5500, overlaps that speech and
  // is kept.
  const SpeechSpanContext context{{{5000, 6000}}, {{5000, 5400}}};
  const auto kept = parse_whisper_json(text, 1000, context, WordTiming::TokenOffsets);
  ASSERT_EQ(kept->sentences.size(), 1u);
  EXPECT_EQ(kept->raw_segments.size(), 1u);
  EXPECT_FALSE(kept->sentences[0].label);
}

}  // namespace
}  // namespace corvak::transcribe
