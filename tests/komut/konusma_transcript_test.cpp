// A transcript correction in process: only an accepted one moves the moment
// change counter the search's cached texts are checked against.
#include <gtest/gtest.h>

#include "lib/lib_test_support.h"
#include "makine/generations.h"
#include "support/catalogue_state.h"

namespace corvak {
namespace {

using lib::testing::call_command;

class TranscriptCommandsInProcessTest : public testing::CatalogueStateTest {};

TEST_F(TranscriptCommandsInProcessTest, OnlyAnAcceptedCorrectionMovesTheCounter) {
  const std::int64_t id = add_file("/v/a.mov", 10);
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) VALUES "
      "(?1, 500, 900, 'transcript', 'old words', 'ai', 'whisper-base:en'), "
      "(?1, 0, 0, 'transcript', '', 'ai', 'whisper-base:en')",
      id));
  const std::uint64_t before = makine::search_data_generation().load();
  EXPECT_EQ(call_command(app_, "konusma_duzelt", {{"fileId", id}, {"ms", 0}, {"metin", "x"}})
                .value_or(nullptr),
            false);
  EXPECT_EQ(makine::search_data_generation().load(), before);
  EXPECT_EQ(
      call_command(app_, "konusma_duzelt", {{"fileId", id}, {"ms", 500}, {"metin", "new words"}})
          .value_or(nullptr),
      true);
  EXPECT_GT(makine::search_data_generation().load(), before);
}

}  // namespace
}  // namespace corvak
