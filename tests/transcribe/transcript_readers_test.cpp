// Sentence times fitted to speech, subtitle timestamps, and a clip's
// sentences and moment texts read from the catalogue.
#include "transcribe/transcript_readers.h"

#include <gtest/gtest.h>

#include "support/catalogue_state.h"

namespace corvak::transcribe {
namespace {

// Sentence times are fitted to the speech around them and written as subtitle timestamps, first
// with plain values and then from rows in a catalogue. The two table tests call the functions
// directly. The fixture tests insert moments of several kinds for a file and read them back
// through the transcript, speech-activity and text readers, which sort by start time and drop or
// classify blank rows.
TEST(SentenceFitting, MovesTimesToTheSpeechInside) {
  struct Case {
    std::string name;
    std::vector<SentenceTimes> sentences;
    std::vector<Span> spans;
    // In milliseconds; zero sets no limit on the end times.
    std::int64_t duration;
    std::vector<Span> fitted;
  };
  // An open end becomes the next start or five seconds after its own start, whichever comes first:
  // 1000 gives 4000 before a sentence at 4000, but 6000 before one at 9000. With two spans the
  // start stays at 1000, inside the first, and the end becomes 5200 + 150 = 5350. An overlap of
  // 100 ms, from 5900 to 6000, is too small to move anything. A sentence starting past the clip's
  // end collapses to its own start instead of getting an end before it.
  const Case cases[] = {
      {"open end up to the next",
       {{1000, std::nullopt}, {4000, 4500}},
       {},
       0,
       {{1000, 4000}, {4000, 4500}}},
      {"open end of five seconds",
       {{1000, std::nullopt}, {9000, 9500}},
       {},
       0,
       {{1000, 6000}, {9000, 9500}}},
      {"two spans count", {{1000, 6000}}, {{500, 1800}, {2500, 5200}}, 0, {{1000, 5350}}},
      {"too little overlap", {{1000, 6000}}, {{5900, 7000}}, 0, {{1000, 6000}}},
      {"cut by the clip", {{2000, 8000}}, {}, 3000, {{2000, 3000}}},
      {"past the clip", {{4000, 8000}}, {}, 3000, {{4000, 4000}}},
      {"negative start", {{-50, 400}}, {}, 0, {{0, 400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_sentence_times(c.sentences, c.spans, c.duration), c.fitted);
  }
}

TEST(SubtitleTimestamps, AreWrittenInCommaAndPointForms) {
  struct Case {
    std::int64_t ms;
    std::string comma, point;
  };
  // 3'723'004 ms is 1 h, 2 min, 3 s and 4 ms. Negative times are written as zero, and the hour
  // field grows to three digits at 100 hours.
  const Case cases[] = {
      {3'723'004, "01:02:03,004", "01:02:03.004"},
      {0, "00:00:00,000", "00:00:00.000"},
      {-5, "00:00:00,000", "00:00:00.000"},
      {360'000'000 + 1500, "100:00:01,500", "100:00:01.500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subtitle_timestamp(c.ms, TimestampForm::Comma), c.comma);
    EXPECT_EQ(subtitle_timestamp(c.ms, TimestampForm::Point), c.point);
  }
}

class TranscriptReadersTest : public testing::CatalogueStateTest {
 protected:
  void moment(std::int64_t id, std::string_view kind, std::int64_t start,
              std::optional<std::int64_t> end, std::optional<std::string> text) {
    must(db().execute(
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, ?2, ?3, ?4, ?5)",
        id, start, end, kind, text));
  }
};

TEST_F(TranscriptReadersTest, SentencesAreFittedTrimmedAndSortedWithoutBlanks) {
  const std::int64_t id = add_file("/v/a.mov", 10);
  // The open end first becomes 15000, the next sentence's start, which is nearer than 12000 +
  // 5000. The activity from 12400 to 14100 then pulls the start to 12400 and the end to 14100 +
  // 150 = 14250.
  moment(id, "transcript", 12000, std::nullopt, "  second  ");
  moment(id, "transcript", 15000, 16000, "third");
  moment(id, "transcript", 0, 0, "");
  // The end lies before the start, so this row must not come back as a sentence.
  moment(id, "transcript", 1000, 800, "collapsed");
  moment(id, "speech_activity", 12400, 14100, std::nullopt);
  // A span of no length is left out of the activity list.
  moment(id, "speech_activity", 500, 500, std::nullopt);
  const auto sentences = transcript_segments(db(), id, 0);
  ASSERT_TRUE(sentences);
  const std::vector<FittedSentence> expected{{12400, 14250, "second"}, {15000, 16000, "third"}};
  EXPECT_EQ(*sentences, expected);
  EXPECT_EQ(speech_activity_spans(db(), id), (std::vector<Span>{{12400, 14100}}));
}

TEST_F(TranscriptReadersTest, MomentTextsTellNoneFromBlankFromText) {
  const std::int64_t none = add_file("/v/none.mov", 10);
  const std::int64_t blank = add_file("/v/blank.mov", 10);
  const std::int64_t some = add_file("/v/some.mov", 10);
  moment(blank, "transcript", 0, 0, "");
  moment(blank, "transcript", 5, 6, "  ");
  moment(some, "transcript", 900, 1000, " b ");
  moment(some, "transcript", 100, 200, "a");
  // A row without text and a row of another kind must not appear among this file's transcript
  // texts.
  moment(some, "transcript", 0, 0, std::nullopt);
  moment(some, "ocr", 0, 10, "sign");
  EXPECT_TRUE(std::holds_alternative<NoMoments>(*moment_texts(db(), none, "transcript")));
  EXPECT_TRUE(std::holds_alternative<OnlyBlank>(*moment_texts(db(), blank, "transcript")));
  using Texts = std::vector<std::pair<std::int64_t, std::string>>;
  // Unlike the sentence reader, this one keeps the spaces around " b ". The order follows start
  // time, not insertion.
  EXPECT_EQ(std::get<Texts>(*moment_texts(db(), some, "transcript")),
            (Texts{{100, "a"}, {900, " b "}}));
}

}  // namespace
}  // namespace corvak::transcribe
