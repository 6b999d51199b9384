// The round's small decisions: whether a dense scan should also find text,
// the detection cache it leaves, and when the scan must stop.
#include "visual/worker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "makine/pause_bits.h"
#include "support/catalogue_state.h"
#include "support/test_paths.h"
#include "yogun/dense_scan.h"

namespace corvak::visual {
namespace {
namespace fs = std::filesystem;

class VisualWorkerPieces : public testing::CatalogueStateTest {
 protected:
  void text_record(std::int64_t id, int tam, int deneme, int yeniden, const std::string& eksik = "") {
    must(db().execute(
        "INSERT INTO yazi_cozumu (file_id, surum, istenen, yontem, tam, deneme, yeniden, eksik, yazildi) "
        "VALUES (?1, 2, 'tr', 'iki_asama', ?2, ?3, ?4, ?5, 1)",
        id, tam, deneme, yeniden, eksik));
  }
  void text_moment(std::int64_t id) {
    must(db().execute("INSERT INTO moments (file_id, start_ms, kind, text) VALUES (?1, 0, 'ocr', 'YAZI')", id));
  }
};

TEST_F(VisualWorkerPieces, TextIsWantedUntilTheClipsReadingIsFinished) {
  const auto unread = add_file("/k/a.mp4", 1);
  const auto finished = add_file("/k/b.mp4", 1);
  text_record(finished, 1, 1, 0);
  text_moment(finished);
  const auto asked_again = add_file("/k/c.mp4", 1);
  text_record(asked_again, 1, 1, 1);
  text_moment(asked_again);
  const auto partial = add_file("/k/d.mp4", 1);
  text_record(partial, 0, 1, 0, "9500-14500");
  EXPECT_TRUE(ocr_wants_dense_text(db(), unread));
  EXPECT_FALSE(ocr_wants_dense_text(db(), finished));
  EXPECT_TRUE(ocr_wants_dense_text(db(), asked_again));
  EXPECT_FALSE(ocr_wants_dense_text(db(), partial)) << "its partial re-read is the text worker's";
  EXPECT_FALSE(ocr_wants_dense_text(db(), 999));
}

TEST_F(VisualWorkerPieces, TheDetectionCacheIsMovedIntoPlaceFromATemporaryName) {
  yogun::DenseScanResult scan;
  scan.requested = 2;
  scan.rows.push_back({0x1f, std::nullopt, std::nullopt, 0.5, 0.52, 3.25, false});
  const fs::path cache = root() / "atlas" / "yogun" / "k1.json";
  EXPECT_FALSE(write_detection_cache(scan, {}, cache)) << "no times, no cache";
  ASSERT_TRUE(write_detection_cache(scan, {0.5, 1.5}, cache));
  const std::string text = corvak::testing::read_file(cache);
  EXPECT_EQ(text, yogun::detection_cache_text(scan, {0.5, 1.5}));
  ASSERT_TRUE(yogun::read_detection_cache(text));
  EXPECT_FALSE(fs::exists(root() / "atlas" / "yogun" / ("k1.yarim-" + std::to_string(::getpid()))));

  // A folder where the file should go: the rename fails and says so.
  fs::create_directories(root() / "atlas" / "yogun" / "k2.json" / "dolu");
  EXPECT_FALSE(write_detection_cache(scan, {0.5}, root() / "atlas" / "yogun" / "k2.json"));
}

TEST_F(VisualWorkerPieces, TheScanStopsForAPauseOrANewCatalogue) {
  makine::reset_pause_bits();
  const auto generation = state_->catalogue_generation.load();
  must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.visual.enabled', '1')"));
  EXPECT_FALSE(visual_round_cancelled(*state_, generation));
  EXPECT_TRUE(visual_round_cancelled(*state_, generation + 1));
  makine::set_pause_bits(makine::kPauseGorsel);
  EXPECT_TRUE(visual_round_cancelled(*state_, generation));
  makine::reset_pause_bits();
  state_->stop_passes.store(true);
  EXPECT_TRUE(visual_round_cancelled(*state_, generation));
  state_->stop_passes.store(false);
}

}  // namespace
}  // namespace corvak::visual
