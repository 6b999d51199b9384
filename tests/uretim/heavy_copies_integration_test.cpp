// The heavy-clip copy job over a catalogue in memory: one run at a time, the
// stop gate, progress, failure counting, and a cancel that is no failure.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app_state.h"
#include "copy_fixtures.h"
#include "makine/bookkeeping.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "support/catalogue_state.h"
#include "uretim/copy_catalogue.h"
#include "uretim/heavy_copies.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::uretim {
namespace {
namespace fs = std::filesystem;
using namespace uretim::testing_copies;

// Fixture for the copy job. The battery reader, the clock, the set of unreachable clips and the
// ffmpeg override are reached through free functions and not through state_, so they outlive a
// test unless TearDown puts them back.
class HeavyCopies : public corvak::testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    // An empty battery state does not stop the job, so the tests do not depend on the charge of
    // the machine they run on.
    set_heavy_copy_battery_reader([] { return BatteryState{}; });
    makine::forget_unreachable_clips();
    makine::set_mono_clock(clock_);
  }
  void TearDown() override {
    makine::forget_unreachable_clips();
    makine::reset_clocks();
    set_heavy_copy_battery_reader({});
    uretim::set_copy_ffmpeg_for_tests(std::nullopt);
  }
  // A live clip in a codec the web view cannot play; the file holds `bytes`.
  std::int64_t add_heavy_clip(const std::string& name, const std::string& bytes = "x") {
    const fs::path file = root() / "clips" / name;
    fs::create_directories(file.parent_path());
    corvak::testing::write_file(file, bytes);
    const std::int64_t id = add_file(file.string(), static_cast<std::int64_t>(bytes.size()));
    // The codec is written straight into the row, so a clip counts as heavy although its file
    // holds only filler bytes.
    must(db().execute("UPDATE files SET codec = 'mpeg2video', pix_fmt = 'yuv420p' WHERE id = ?1",
                      id));
    return id;
  }
  fs::path copies() {
    auto held = state_->catalogue.lock();
    return uretim::catalogue_copies_folder(**held);
  }
  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> found;
    for (const auto& [name, payload] : events())
      if (name == "progress" && payload["phase"] == "proxy") found.push_back(payload);
    return found;
  }
  std::vector<std::int64_t> candidate_ids() {
    // A failed query fails the test here as well as giving an empty list, so it cannot pass for
    // "no candidates".
    auto rows = uretim::heavy_clip_candidates(db());
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<std::int64_t> ids;
    if (rows)
      for (const auto& r : *rows) ids.push_back(r.id);
    return ids;
  }
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

// Of the six clips three remain. An HEVC clip in an mp4 needs no copy, 'dosya_bozuk' rules a clip
// out, and a row with a proxy_path already has its copy. The reason 'arac_yok' does not rule a
// clip out, and neither does an unknown codec on a .ts file.
TEST_F(HeavyCopies, OnlyClipsThatNeedACopyAreCandidates) {
  const std::int64_t heavy = add_heavy_clip("a.ts");
  const std::int64_t common = add_heavy_clip("b.mp4");
  must(db().execute("UPDATE files SET codec = 'hevc', pix_fmt = 'yuv420p10le' WHERE id = ?1",
                    common));
  const std::int64_t broken = add_heavy_clip("c.ts");
  must(db().execute(
      "UPDATE files SET yetenek_onizleme = 0, yetenek_onizleme_neden = 'dosya_bozuk' WHERE id = ?1",
      broken));
  const std::int64_t no_tool = add_heavy_clip("d.ts");
  must(db().execute(
      "UPDATE files SET yetenek_onizleme = 0, yetenek_onizleme_neden = 'arac_yok' WHERE id = ?1",
      no_tool));
  const std::int64_t copied = add_heavy_clip("e.ts");
  must(db().execute("UPDATE files SET proxy_path = '/p/e-v3.mp4' WHERE id = ?1", copied));
  const std::int64_t no_codec = add_heavy_clip("f.ts");
  must(db().execute("UPDATE files SET codec = NULL WHERE id = ?1", no_codec));
  EXPECT_EQ(candidate_ids(), (std::vector<std::int64_t>{heavy, no_tool, no_codec}));
}

TEST_F(HeavyCopies, AClipSetAsideForCopiesIsNoCandidateUntilTheSetEmpties) {
  const std::int64_t a = add_heavy_clip("a.ts");
  const std::int64_t b = add_heavy_clip("b.ts");
  const std::int64_t c = add_heavy_clip("c.ts");
  makine::note_unreachable_clip("kopya", a);
  // Set aside by another channel only: the copy job still wants it.
  makine::note_unreachable_clip("gorsel", b);
  EXPECT_EQ(candidate_ids(), (std::vector<std::int64_t>{b, c}));
  // The edge is 900 seconds: at 899 the clip is still held back, and one second later it is a
  // candidate again.
  clock_->advance(std::chrono::seconds(899));
  EXPECT_EQ(candidate_ids(), (std::vector<std::int64_t>{b, c}));
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(candidate_ids(), (std::vector<std::int64_t>{a, b, c}));
}

// The order of the checks shows where several reasons hold: with stop_passes set and all three
// pauses on, the gate names the swap. Pausing counts only when all three bits are set. The battery
// stops the job below 20 %, so 19 stops and 20 passes, and only while the last field is true and
// the charge is known.
TEST_F(HeavyCopies, TheStopGateNamesTheFirstReasonThatHolds) {
  struct Case {
    std::string name;
    bool stop_passes;
    std::uint8_t pauses;
    BatteryState battery;
    std::optional<std::string> reason;
  };
  const std::uint8_t all = makine::kPauseGorsel | makine::kPauseKonusma | makine::kPauseOcr;
  const std::vector<Case> cases = {
      {"clear", false, 0, {}, std::nullopt},
      {"visual and speech paused",
       false,
       makine::kPauseGorsel | makine::kPauseKonusma,
       {},
       std::nullopt},
      {"all three paused", false, all, {}, "Sense kullanıcı tarafından duraklatıldı"},
      {"catalogue swap", true, all, {}, "durdurma kapısı"},
      {"battery 19 %", false, 0, {std::nullopt, 19, true}, "pil eşiğin altında"},
      {"battery 20 %", false, 0, {std::nullopt, 20, true}, std::nullopt},
      {"mains at 5 %", false, 0, {std::nullopt, 5, false}, std::nullopt},
      {"charge unknown", false, 0, {std::nullopt, std::nullopt, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    state_->stop_passes.store(c.stop_passes);
    makine::reset_pause_bits(c.pauses);
    set_heavy_copy_battery_reader([b = c.battery] { return b; });
    EXPECT_EQ(heavy_copy_stop_gate(*state_), c.reason) << c.name;
  }
  state_->stop_passes.store(false);
  // The pause bits are not part of state_, so they are cleared for the tests that follow.
  makine::reset_pause_bits();
}

TEST_F(HeavyCopies, AMissingPixelFormatIsProbedAndStoredWithTheTransfer) {
  const fs::path clip = root() / "clips" / "pq.mov";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(ffmpeg_run(
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -c:v libx265 -x265-params "
      "log-level=error -pix_fmt yuv420p10le -color_trc smpte2084 -color_primaries bt2020 "
      "-colorspace bt2020nc '" +
      clip.string() + "'"));
  const std::int64_t id = add_file(clip.string(), 1);
  // The row carries no pixel format, which is what makes the call probe the file; both columns
  // read back below come from that probe.
  uretim::CandidateRow row{.id = id, .path = clip.string()};
  EXPECT_EQ(uretim::fill_probe_columns(state_->catalogue, row), "smpte2084");
  EXPECT_EQ(db().query_optional_text("SELECT pix_fmt FROM files WHERE id = ?1", id).value(),
            "yuv420p10le");
  EXPECT_EQ(db().query_optional_text("SELECT color_transfer FROM files WHERE id = ?1", id).value(),
            "smpte2084");
  // A row that has its pixel format is not probed again: its transfer stands.
  row.pix_fmt = "yuv420p";
  // The file itself is tagged smpte2084, so bt709 can only have come from the row.
  row.color_transfer = "bt709";
  EXPECT_EQ(uretim::fill_probe_columns(state_->catalogue, row), "bt709");
}

TEST_F(HeavyCopies, ASecondRunIsSkippedAndTheBatteryGateHoldsBelow20Percent) {
  state_->heavy_copy_running.store(true);
  // A skipped run is a success with 0 copies, not an error. The 99 stands for an error, so one
  // cannot be mistaken for that 0.
  EXPECT_EQ(make_heavy_clip_copies(app_, *state_).value_or(99), 0u);
  EXPECT_NE(log_text().find("önizleme üretimi zaten sürüyor — ikinci istek atlandı"),
            std::string::npos);
  state_->heavy_copy_running.store(false);

  const std::int64_t id = add_heavy_clip("a.ts");
  fs::create_directories(copies());
  // With a file already at the copy's path the job has nothing to render, which lets a one-byte
  // source count as done.
  corvak::testing::write_file(uretim::copy_path_for(copies(), root() / "clips" / "a.ts"),
                              "made before");
  set_heavy_copy_battery_reader([] { return BatteryState{std::nullopt, 19, true}; });
  EXPECT_EQ(make_heavy_clip_copies(app_, *state_).value_or(99), 0u);
  EXPECT_NE(log_text().find("önizleme kopyası işi başlamadı: pil eşiğin altında"),
            std::string::npos);
  // A run refused by the gate must not leave the flag set, or the next call would be skipped as a
  // second run.
  EXPECT_FALSE(state_->heavy_copy_running.load());

  set_heavy_copy_battery_reader([] { return BatteryState{std::nullopt, 20, true}; });
  EXPECT_EQ(make_heavy_clip_copies(app_, *state_).value_or(99), 1u);
  // A copy left by an earlier run is recorded and announced without a render.
  EXPECT_EQ(db().query_optional_text("SELECT proxy_path FROM files WHERE id = ?1", id).value(),
            uretim::copy_path_for(copies(), root() / "clips" / "a.ts").string());
  bool announced = false;
  for (const auto& [name, payload] : events())
    announced = announced || (name == "proxy-ready" && payload["id"] == id);
  EXPECT_TRUE(announced);
}

TEST_F(HeavyCopies, AStopBeforeTheThirdTurnEndsTheProgressComplete) {
  fs::create_directories(copies());
  for (int i = 0; i < 5; ++i) {
    const std::string name = "c" + std::to_string(i) + ".ts";
    add_heavy_clip(name);
    corvak::testing::write_file(uretim::copy_path_for(copies(), root() / "clips" / name),
                                "made before");
  }
  // The gate is read at the start and before each turn: the fourth reading stops the run.
  auto readings = std::make_shared<std::atomic<int>>(0);
  // Reading 1 is the start, 2 and 3 come before the first two turns, and 4 reports 5 %. Two copies
  // are therefore done when the third turn is refused.
  set_heavy_copy_battery_reader([readings] {
    return BatteryState{std::nullopt, static_cast<std::uint8_t>(++*readings >= 4 ? 5 : 80), true};
  });
  EXPECT_EQ(make_heavy_clip_copies(app_, *state_).value_or(99), 2u);
  const auto reports = progress();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["done"], 1);
  EXPECT_EQ(reports[0]["total"], 5);
  // The last report lowers its total from 5 to the 2 that were done, so a progress display ends
  // full. The log line keeps the real 2/5.
  EXPECT_EQ(reports[1]["done"], 2);
  EXPECT_EQ(reports[1]["total"], 2);
  EXPECT_NE(log_text().find("önizleme kopyası işi durdu: pil eşiğin altında"), std::string::npos);
  EXPECT_NE(log_text().find("2/5 ağır klip kopyası hazır"), std::string::npos);
}

TEST_F(HeavyCopies, AClipThatFailsInThreeRunsIsLeftAloneAfterwards) {
  const std::int64_t id = add_heavy_clip("noise.ts", std::string(4096, 'n'));
  // Each run has to find the clip again, so the clock is moved past the expiry every time. Without
  // that the second run would have no candidate and sayi would stay at 1.
  for (int run = 1; run <= 3; ++run) {
    EXPECT_EQ(make_heavy_clip_copies(app_, *state_).value_or(99), 0u);
    EXPECT_EQ(count("SELECT sayi FROM cozum_hatasi WHERE kanal = 'kopya'"), run);
    // A failed clip sits out until the set-aside set empties.
    EXPECT_TRUE(candidate_ids().empty());
    clock_->advance(makine::kUnreachableExpiry);
  }
  EXPECT_NE(log_text().find("önizleme kopyası üretilemedi (klip " + std::to_string(id) + "): "),
            std::string::npos);
  // The set-aside set has expired by now, so it is the three recorded failures that keep the clip
  // out.
  auto rows = uretim::heavy_clip_candidates(db());
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(HeavyCopies, ARenderStoppedByACancelWithoutTargetIsNoFailure) {
  const fs::path clip = root() / "clips" / "real.ts";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  const std::int64_t id = add_file(clip.string(), static_cast<std::int64_t>(fs::file_size(clip)));
  must(
      db().execute("UPDATE files SET codec = 'mpeg2video', pix_fmt = 'yuv420p' WHERE id = ?1", id));
  const fs::path sleeper = write_script(
      root() / "bin", "sleeper", std::string(kLastArgument) + ": > \"$out\"\nexec sleep 60\n");
  uretim::set_copy_ffmpeg_for_tests(Command{sleeper.string(), {}});
  // The job blocks until its render ends, so it needs its own thread. A deferred launch would not
  // start before get(), and the loop below would never finish.
  auto run = std::async(std::launch::async, [&] { return make_heavy_clip_copies(app_, *state_); });
  while (uretim::registered_render_count() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Called only once a render is registered, since an earlier cancel would find nothing to signal.
  EXPECT_TRUE(uretim::kill_proxy_renders(std::nullopt));
  EXPECT_EQ(run.get().value_or(99), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cozum_hatasi WHERE kanal = 'kopya'"), 0);
  EXPECT_EQ(log_text().find("önizleme kopyası üretilemedi (klip"), std::string::npos);
}

}  // namespace
}  // namespace corvak::uretim
