// The transcript commands in process: a broken catalogue lock answers its
// text, and only an accepted correction moves the moment change counter.
#include <gtest/gtest.h>

#include "lib/lib_test_support.h"
#include "search/generations.h"
#include "support/catalogue_state.h"

namespace corvak {
namespace {

using lib::testing::call_command;
using nlohmann::json;

class TranscriptCommandsInProcessTest : public testing::CatalogueStateTest {};

TEST_F(TranscriptCommandsInProcessTest, OnlyAnAcceptedCorrectionMovesTheCounter) {
  const std::int64_t id = add_file("/v/a.mov", 10);
  must(db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) VALUES "
                    "(?1, 500, 900, 'transcript', 'old words', 'ai', 'whisper-base:en'), "
                    "(?1, 0, 0, 'transcript', '', 'ai', 'whisper-base:en')",
                    id));
  const std::uint64_t before = search::search_data_generation().load();
  EXPECT_EQ(call_command(app_, "konusma_duzelt", {{"fileId", id}, {"ms", 0}, {"metin", "x"}}).value_or(nullptr), false);
  EXPECT_EQ(search::search_data_generation().load(), before);
  EXPECT_EQ(call_command(app_, "konusma_duzelt", {{"fileId", id}, {"ms", 500}, {"metin", "new words"}}).value_or(nullptr),
            true);
  EXPECT_GT(search::search_data_generation().load(), before);
}

TEST_F(TranscriptCommandsInProcessTest, ABrokenLockIsAnsweredWithItsText) {
  poison_catalogue_lock();
  const std::pair<const char*, json> calls[] = {
      {"klip_konusmasi", {{"fileId", 1}}},
      {"konusma_duzelt", {{"fileId", 1}, {"ms", 0}, {"metin", "a"}}},
      {"konusma_disa_kaydet", {{"fileId", 1}, {"bicim", "srt"}}},
  };
  for (const auto& [name, args] : calls) {
    auto answer = call_command(app_, name, args);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside") << name;
  }
}

}  // namespace
}  // namespace corvak
