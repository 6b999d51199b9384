// The speech-activity summary and writer.
#include <gtest/gtest.h>

#include "support/catalogue_state.h"
#include "transcribe/vad_gate.h"

namespace corvak::transcribe {
namespace {

class SpeechActivityTest : public testing::CatalogueStateTest {};

TEST_F(SpeechActivityTest, TotalCountsMissingAndNegativeLengthsAsNothing) {
  const std::int64_t id = add_file("/v/a.mov", 1);
  // An empty total means no speech-activity rows at all, which is different from a total of 0. The
  // fallback of -1 keeps a failed query from passing as that empty total.
  EXPECT_EQ(speech_activity_total(db(), id).value_or(std::optional<std::int64_t>(-1)),
            std::nullopt);
  // 100 without an end adds 0, 500-300 adds 0 instead of -200, and 1000-1500 adds 500. The 9000 ms
  // transcript is of another kind and is not counted.
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind) VALUES (?1, 100, NULL, "
      "'speech_activity'), (?1, 500, 300, 'speech_activity'), (?1, 1000, 1500, 'speech_activity'), "
      "(?1, 0, 9000, 'transcript')",
      id));
  EXPECT_EQ(speech_activity_total(db(), id).value_or(std::nullopt), 500);
}

TEST_F(SpeechActivityTest, StoringSegmentsOrNone) {
  const std::int64_t id = add_file("/v/a.mov", 1);
  ASSERT_TRUE(store_speech_activity(db(), id, {{1000, 2000}, {3000, 3500}}).has_value());
  EXPECT_EQ(speech_activity_total(db(), id).value_or(std::nullopt), 1500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE kind = 'speech_activity' AND model = "
                  "'silero-vad-v5.1.2' "
                  "AND text IS NULL AND vec IS NULL AND source = 'ai'"),
            2);
  // Storing again replaces what was there: both segments go and a single marker of zero length
  // remains.
  ASSERT_TRUE(store_speech_activity(db(), id, {}).has_value());
  EXPECT_EQ(speech_activity_total(db(), id).value_or(std::nullopt), 0);  // the marker: known silent
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE kind = 'speech_activity' AND text = ''"), 1);
}

}  // namespace
}  // namespace corvak::transcribe
