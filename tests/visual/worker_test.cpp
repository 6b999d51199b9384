// The round's small decisions: whether a dense scan should also find text,
// the detection cache it leaves, and when the scan must stop.
#include "visual/worker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "makine/channel_state.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "ocr/text_reader.h"
#include "ocr/worker.h"
#include "support/catalogue_state.h"
#include "support/fake_helpers.h"
#include "support/test_paths.h"
#include "yogun/dense_scan.h"

namespace corvak::visual {
namespace {
namespace fs = std::filesystem;

// Tries the visual worker's decisions one by one on a catalogue filled by hand, then runs the text
// worker on a second thread to see the two compete for one analysis turn. Pause bits, gates,
// clocks and channel states are set outside the catalogue, so the tests that change them do their
// own resets. In the last test two empty files carry the signals: the fake reader creates `asked`
// once it has been given a frame, and the test creates `go-on` to release it.
class VisualWorkerPieces : public testing::CatalogueStateTest {
 protected:
  void text_record(std::int64_t id, int tam, int deneme, int yeniden,
                   const std::string& eksik = "") {
    must(
        db().execute("INSERT INTO yazi_cozumu (file_id, surum, istenen, yontem, tam, deneme, "
                     "yeniden, eksik, yazildi) "
                     "VALUES (?1, 2, 'tr', 'iki_asama', ?2, ?3, ?4, ?5, 1)",
                     id, tam, deneme, yeniden, eksik));
  }
  void text_moment(std::int64_t id) {
    must(db().execute(
        "INSERT INTO moments (file_id, start_ms, kind, text) VALUES (?1, 0, 'ocr', 'YAZI')", id));
  }
};

TEST_F(VisualWorkerPieces, TextIsWantedUntilTheClipsReadingIsFinished) {
  const auto unread = add_file("/k/a.mp4", 1);
  const auto finished = add_file("/k/b.mp4", 1);
  text_record(finished, 1, 1, 0);
  text_moment(finished);
  // The same as the finished clip but for yeniden = 1, which is enough to want text again.
  const auto asked_again = add_file("/k/c.mp4", 1);
  text_record(asked_again, 1, 1, 1);
  text_moment(asked_again);
  const auto partial = add_file("/k/d.mp4", 1);
  text_record(partial, 0, 1, 0, "9500-14500");
  EXPECT_TRUE(ocr_wants_dense_text(db(), unread));
  EXPECT_FALSE(ocr_wants_dense_text(db(), finished));
  EXPECT_TRUE(ocr_wants_dense_text(db(), asked_again));
  EXPECT_FALSE(ocr_wants_dense_text(db(), partial)) << "its partial re-read is the text worker's";
  // No file has this id. The unread clip has no record either and is wanted, so the answer depends
  // on the file being there.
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
  // The switch is on first, so that each true answer below has a single cause.
  must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.visual.enabled', '1')"));
  EXPECT_FALSE(visual_round_cancelled(*state_, generation));
  EXPECT_TRUE(visual_round_cancelled(*state_, generation + 1));
  makine::set_pause_bits(makine::kPauseGorsel);
  EXPECT_TRUE(visual_round_cancelled(*state_, generation));
  // Cleared before the next case; with the pause still set, stop_passes would prove nothing.
  makine::reset_pause_bits();
  state_->stop_passes.store(true);
  EXPECT_TRUE(visual_round_cancelled(*state_, generation));
  state_->stop_passes.store(false);
}

// The text worker's side as its thread runs it: the turn, then a round whose
// reader waits on its first frame until the test lets it go.
TEST_F(VisualWorkerPieces, WhileTheTextWorkerReadsTheVisualWorkerWaitsItsTurnAndSaysForWhom) {
  ocr::reset_text_reader_for_tests();
  makine::reset_gates();
  makine::reset_pause_bits();
  makine::reset_channel_states();
  makine::set_battery_reader([] { return BatteryState{}; });
  const std::uint64_t now = makine::user_activity_reference_ms();
  // The clock stands ten minutes (600,000 ms) past the last user activity, so the gates see a
  // machine left alone.
  makine::set_wall_clock([now] { return now + 600'000; });
  testing::FakeHelpers helpers(root() / "bin");
  // Writes one dummy image per time in the comma-separated fifth argument and prints its path and
  // time: "0.5,1.5" gives 0.jpg and 1.jpg. No video is decoded, which is why the clip can be one
  // byte.
  helpers.program("corvak-atlas",
                  "[ \"$1\" = --kareler ] || exit 1\n"
                  "i=0; for t in $(echo \"$5\" | tr ',' ' '); do echo x > \"$3/$i.jpg\"; "
                  "printf '%s\\t%s\\n' \"$3/$i.jpg\" $t; i=$((i+1)); done\n");
  const fs::path asked = root() / "asked", go_on = root() / "go-on";
  // Lines that start with tespit: get an answer at once; a frame line blocks until the release,
  // which keeps the text round, and with it the turn, in progress for as long as the test needs.
  const fs::path reader = helpers.program(
      "fake-ocr", "while IFS= read -r l; do case \"$l\" in tespit:*) echo '{}';; *) touch '" +
                      asked.string() + "'; while [ ! -f '" + go_on.string() +
                      "' ]; do sleep 0.05; done; echo '{\"text\":\"YAZI\"}';; esac; done\n");
  ocr::set_text_reader_environment({[reader] { return reader.string(); }, [] { return false; }});
  must(db().execute(
      "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.text.enabled', '1')"));
  const fs::path clip = root() / "klip.mp4";
  std::ofstream(clip) << "x";
  must(db().execute(
      "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, ?1, 1, 1, 0)",
      clip.string()));

  std::atomic<bool> text_had_turn{false};
  std::thread text([&] {
    // The turn is held by this variable until the thread function ends, so the round runs wholly
    // inside it.
    auto turn = makine::take_analysis_turn(*state_, "ocr");
    text_had_turn = static_cast<bool>(turn);
    if (turn) (void)ocr::run_ocr_round(app_.get(), *state_, "", std::nullopt);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(asked) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    // This must come back refused without waiting: the holder is released further down on this
    // same thread, so a blocking call would never return.
    auto turn = makine::take_analysis_turn(*state_, "gorsel");
    EXPECT_FALSE(turn);
  }
  const auto waiting = makine::channel_state_of("gorsel");
  std::ofstream(go_on) << "";
  // Joined before the ASSERT below: leaving the test with the thread still joinable would end the
  // process.
  text.join();
  EXPECT_TRUE(text_had_turn);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->hal, "bekliyor");
  EXPECT_EQ(waiting->neden, "sira");
  EXPECT_EQ(waiting->neden_kanal, "ocr");
  // The round over, the turn is free again.
  EXPECT_TRUE(makine::take_analysis_turn(*state_, "gorsel"));

  // The reader command points into this test's folder and the clock is frozen; left in place, both
  // would reach later tests.
  ocr::reset_text_reader_for_tests();
  makine::reset_clocks();
  makine::reset_gates();
  makine::reset_channel_states();
}

}  // namespace
}  // namespace corvak::visual
