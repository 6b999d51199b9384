/*
 * Runs the defect analysis from decode to stored result against a fake ffmpeg, a shell script that
 * each test writes to suit its case. measure_clip_defects reads raw frames from that script and
 * ends as ranges, stopped or failed. run_defect_pass picks candidates from the catalogue, measures
 * them, stores the result and announces it. The tests mainly guard one distinction: a clip's own
 * failure is recorded against it, while a stop leaves it untouched. Gates, clocks and pause bits
 * are process-wide, so the fixture resets them around every test.
 */
#include "defo/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "defo/analiz/decode.h"
#include "defo/gate.h"
#include "defo/store.h"
#include "makine/bookkeeping.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "runtime/fill.h"
#include "support/catalogue_state.h"
#include "support/fake_helpers.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"

namespace corvak::defo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every reading is a hundred seconds on, so a two-minute budget is spent
// after two slices.
class RacingClock final : public MonotonicClock {
 public:
  // The count rises before it is used, so the readings are 100 s, 200 s, 300 s and so on. Against
  // the 120 s budget of a ten-second clip, the third reading is already 200 s after the first.
  time_point now() const override { return time_point(std::chrono::seconds(100 * ++ticks_)); }

 private:
  // mutable because now() is const, and atomic because the clock is installed for the whole
  // process and may be read from several threads.
  mutable std::atomic<std::int64_t> ticks_{0};
};

class DefectWork : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    // The base comes first, as root() is needed for the helper folder below.
    CatalogueStateTest::SetUp();
    makine::reset_gates();
    makine::reset_pause_bits();
    makine::forget_unreachable_clips();
    // A fixed reading keeps the battery of the machine running the tests from closing the gate.
    makine::set_battery_reader([] { return BatteryState{}; });
    helpers_.emplace(root() / "bin");
  }
  void TearDown() override {
    helpers_.reset();
    makine::reset_clocks();
    makine::reset_gates();
    makine::reset_pause_bits();
    makine::forget_unreachable_clips();
  }

  // ffmpeg that leaves its arguments in "args" and then runs `body`.
  void ffmpeg(const std::string& body) {
    // The arguments are written one per line, so an argument with a space in it stays recognisable
    // as one. Anything body prints to standard output is taken as frame data.
    helpers_->program(
        "ffmpeg", "printf '%s\\n' \"$@\" > '" + (root() / "args").string() + "'\n" + body + "\n");
  }
  // One frame is 128 x 128 pixels at one gray byte each, 16384 bytes. The result is a shell
  // command that prints n whole black frames.
  std::string frames(int n) { return fill_in("head -c {} /dev/zero", n * 16384); }

  // Adds a clip that qualifies for analysis unless the caller says otherwise. next_ serves both as
  // file number and mtime, so each row gets its own path. The size of 5 matches the five bytes of
  // "video". Without the file the row remains and points at nothing.
  std::int64_t clip(std::int64_t duration_ms, std::optional<std::string> version = std::nullopt,
                    bool with_file = true) {
    const fs::path file = root() / ("klip" + std::to_string(next_) + ".mp4");
    if (with_file) std::ofstream(file) << "video";
    must(
        db().execute("INSERT INTO files (path, file_name, size, mtime, created_at, width, height, "
                     "duration_ms, defo_surumu) "
                     "VALUES (?1, ?1, 5, ?2, 0, 640, 360, ?3, ?4)",
                     file.string(), next_, duration_ms, version));
    ++next_;
    return db().last_insert_rowid();
  }
  std::string text(const std::string& sql) {
    // A failed query, a missing row and a NULL all come out as "", so an expected "" does not say
    // which of them it was.
    return db().query_optional_text(sql).value_or(std::nullopt).value_or("");
  }
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    // Other events may be sent as well; only the payloads announcing finished defects are kept.
    for (const auto& [name, payload] : events())
      if (name == "defolar-hazir") out.push_back(payload.dump());
    return out;
  }

  std::optional<testing::FakeHelpers> helpers_;
  std::int64_t next_ = 1;
};

TEST_F(DefectWork, TheDecodeAsksFfmpegForSmallGrayFramesOnly) {
  ffmpeg("exit 0");
  const auto command = defo::analiz::defect_decode_command("/m/a b.mov");
  EXPECT_EQ(command.program, "/usr/bin/nice");
  const auto outcome = defo::analiz::measure_clip_defects("/m/a b.mov", 10'000, *state_);
  // The script exits cleanly but sends no frame, and that counts as a failed decode.
  EXPECT_EQ(outcome.kind, defo::analiz::DefectOutcome::Kind::Failed);
  EXPECT_EQ(outcome.failure, "kareler çözülemedi");
  // The path keeps its space and stands on one line, so it reached ffmpeg as a single argument.
  // The scale and gray format fix the frame size that frames() relies on, and fps=15 fixes the
  // expected count.
  EXPECT_EQ(testing::read_file(root() / "args"),
            "-threads\n1\n-filter_threads\n1\n-v\nerror\n-nostdin\n-i\n/m/a "
            "b.mov\n-map\n0:v:0\n-an\n-sn\n-dn\n-vf\n"
            "fps=15,scale=128:128:flags=area,format=gray\n-f\nrawvideo\npipe:1\n");
}

TEST_F(DefectWork, BudgetAndFrameCountsFollowTheDuration) {
  // The budget is four times the duration but never below 120 s. The two meet at 30 s: one
  // millisecond more gives 4 x 30,001 = 120,004. A negative duration falls back to the minimum.
  for (const auto& [duration, budget] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{10'000, 120'000},
                                                          {60'000, 240'000},
                                                          {30'000, 120'000},
                                                          {30'001, 120'004},
                                                          {-5, 120'000}})
    EXPECT_EQ(defo::analiz::defect_time_budget_ms(duration), budget) << duration;
  struct Case {
    std::size_t frames;
    bool clean;
    std::int64_t duration;
    bool enough;
  };
  // Ten seconds at 15 frames a second should give 150 frames, and nine tenths of that is 135. The
  // share matters only after an unclean exit; after a clean one a single frame is enough, but none
  // is not. With a duration of 0 no count can be expected, so one frame passes.
  for (const auto& c : std::vector<Case>{{135, false, 10'000, true},
                                         {134, false, 10'000, false},
                                         {0, true, 10'000, false},
                                         {1, true, 10'000, true},
                                         {1, false, 0, true}})
    EXPECT_EQ(defo::analiz::enough_frames(c.frames, c.clean, c.duration), c.enough)
        << c.frames << " of " << c.duration;
}

TEST_F(DefectWork, AFailedDecodeIsMeasuredWhenNearlyAllFramesCame) {
  for (const auto& [n, kind] : std::vector<std::pair<int, defo::analiz::DefectOutcome::Kind>>{
           {135, defo::analiz::DefectOutcome::Kind::Ranges},
           {134, defo::analiz::DefectOutcome::Kind::Failed}}) {
    // The extra 100 bytes are the start of a frame that never finished. They must not count, or
    // 134 frames would pass as 135.
    ffmpeg(frames(n) + "; head -c 100 /dev/zero; exit 1");
    const auto outcome = defo::analiz::measure_clip_defects("/m/k.mov", 10'000, *state_);
    EXPECT_EQ(outcome.kind, kind) << n;
  }
}

// The exit ends the decode's ffmpeg before it raises the passes' stop flag:
// a decode asked to stop is not the clip's failure, a crash still is.
TEST_F(DefectWork, AnFfmpegEndedByAStopRequestIsAStopNotAFailureOfTheClip) {
  // No stop flag is raised in this test, so the signal that ended ffmpeg is all there is to decide
  // by. KILL counts as a failure here, although it too comes from outside.
  for (const auto& [signal, kind] :
       std::vector<std::pair<std::string, defo::analiz::DefectOutcome::Kind>>{
           {"TERM", defo::analiz::DefectOutcome::Kind::Stopped},
           {"INT", defo::analiz::DefectOutcome::Kind::Stopped},
           {"HUP", defo::analiz::DefectOutcome::Kind::Stopped},
           {"SEGV", defo::analiz::DefectOutcome::Kind::Failed},
           {"KILL", defo::analiz::DefectOutcome::Kind::Failed}}) {
    // The script sends the signal to itself. The sleep keeps it from reaching a normal exit should
    // the signal not end it at once.
    ffmpeg(frames(3) + "\nkill -" + signal + " $$\nsleep 600");
    const auto outcome = defo::analiz::measure_clip_defects("/m/k.mov", 10'000, *state_);
    EXPECT_EQ(outcome.kind, kind) << signal;
    if (kind == defo::analiz::DefectOutcome::Kind::Failed) {
      EXPECT_EQ(outcome.failure, "kareler çözülemedi") << signal;
    }
  }
}

TEST_F(DefectWork, AGateClosingMidDecodeKillsFfmpeg) {
  const fs::path pid = root() / "pid";
  // exec puts the sleep in place of the shell, so the pid written first is also the process that
  // has to die. Without it the sleep would be a child with another pid.
  ffmpeg("echo $$ > '" + pid.string() + "'\n" + frames(3) + "\nexec sleep 600");
  // The gate closes only after the pid file has appeared, so the decode is sure to be running and
  // is not refused at the start.
  std::thread heavy([&] {
    while (read_pid(pid) <= 0) std::this_thread::sleep_for(10ms);
    state_->analysis_rounds_running = 1;
  });
  const auto outcome = defo::analiz::measure_clip_defects("/m/k.mov", 10'000, *state_);
  heavy.join();
  EXPECT_EQ(outcome.kind, defo::analiz::DefectOutcome::Kind::Stopped);
  EXPECT_EQ(process_state(read_pid(pid)), '?');
}

TEST_F(DefectWork, ASpentBudgetStopsFfmpegAndSaysSo) {
  makine::set_mono_clock(std::make_shared<RacingClock>());
  // The script sends nothing and would sleep for ten minutes, so the budget has to be checked
  // while no data arrives.
  ffmpeg("exec sleep 600");
  const auto outcome =
      defo::analiz::measure_clip_defects("/media/kart/DCIM/k.mov", 10'000, *state_);
  EXPECT_EQ(outcome.kind, defo::analiz::DefectOutcome::Kind::Failed);
  EXPECT_EQ(outcome.failure, "süre doldu");
  // The log names the clip by its last folder and file name, not by its full path.
  EXPECT_NE(log_text().find("defo: süre bütçesi doldu, ffmpeg durduruldu (DCIM/k.mov)"),
            std::string::npos);
}

TEST_F(DefectWork, AHeavierJobStartingMidClipLeavesTheClipUntouched) {
  const fs::path pid = root() / "pid";
  ffmpeg("echo $$ > '" + pid.string() + "'\n" + frames(3) + "\nexec sleep 600");
  const auto id = clip(10'000);
  // A second clip is waiting. The pass has to end at the closed gate and not move on to it.
  clip(10'000);
  std::thread heavy([&] {
    while (read_pid(pid) <= 0) std::this_thread::sleep_for(10ms);
    state_->analysis_rounds_running = 1;
  });
  const auto pass = run_defect_pass(*app_, *state_);
  heavy.join();
  // A stop leaves no failure row, no version and no unreachable note, so both clips are still
  // candidates for the next pass.
  EXPECT_EQ(pass.stored, 0u);
  EXPECT_FALSE(pass.failed);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cozum_hatasi"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE defo_surumu IS NOT NULL"), 0);
  EXPECT_FALSE(makine::is_unreachable_noted("defo", id));
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(process_state(read_pid(pid)), '?');
}

TEST_F(DefectWork, CandidatesAreLiveMeasuredClipsOfUpToHalfAnHour) {
  struct Case {
    const char* name;
    std::int64_t duration;
    std::optional<std::string> version;
    bool candidate;
  };
  // The upper limit is inclusive: 1,800,000 ms is exactly thirty minutes. A clip is taken again
  // when its stored version differs from the current "2", as with "1".
  for (const auto& c : std::vector<Case>{{"30 minutes", 1'800'000, std::nullopt, true},
                                         {"a millisecond more", 1'800'001, std::nullopt, false},
                                         {"no duration", 0, std::nullopt, false},
                                         {"current version", 60'000, "2", false},
                                         {"older version", 60'000, "1", true}}) {
    // The table is emptied for each case, so the count speaks for this clip alone.
    must(db().execute("DELETE FROM files"));
    clip(c.duration, c.version);
    EXPECT_EQ(defect_candidates(db(), {}, {}).value().size(), c.candidate ? 1u : 0u) << c.name;
  }
  must(db().execute("DELETE FROM files"));
  const auto id = clip(60'000);
  must(db().execute("UPDATE files SET width = NULL WHERE id = ?1", id));
  EXPECT_TRUE(defect_candidates(db(), {}, {}).value().empty()) << "no picture size";
}

TEST_F(DefectWork, StoringReplacesEveryVersionAndReadingShowsTheCurrentOne) {
  const auto id = clip(60'000);
  // One row has an old version and one the current version. Storing has to remove both, or the
  // range from 50 to 60 would turn up in the reading below.
  must(
      db().execute("INSERT INTO defolar (file_id, bas_ms, son_ms, tur, guc, surum) VALUES "
                   "(?1, 0, 100, 'bulanik', 0.1, '1'), (?1, 50, 60, 'sarsinti', 0.2, '2')",
                   id));
  // The ranges are given out of order, and two of them share the start 1000. The reading must
  // return them by start, with the one ending at 2000 before the one ending at 3000.
  const std::vector<defo::analiz::DefectRange> ranges = {
      {4000, 5000, 0.5, defo::analiz::DefectKind::Sarsinti},
      {1000, 3000, 0.25, defo::analiz::DefectKind::Bulanik},
      {1000, 2000, 0.75, defo::analiz::DefectKind::Sarsinti}};
  ASSERT_TRUE(store_defects(db(), id, ranges));
  EXPECT_EQ(count("SELECT COUNT(*) FROM defolar WHERE surum <> '2'"), 0);
  EXPECT_EQ(text("SELECT defo_surumu FROM files WHERE id = " + std::to_string(id)), "2");
  // Rows of an older method stay until the clip is analysed again, unseen.
  must(
      db().execute("INSERT INTO defolar (file_id, bas_ms, son_ms, tur, guc, surum) VALUES "
                   "(?1, 0, 9000, 'bulanik', 0.1, '1')",
                   id));
  const auto read = defect_ranges(db(), id);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<defo::analiz::DefectRange>{
                       {1000, 2000, 0.75, defo::analiz::DefectKind::Sarsinti},
                       {1000, 3000, 0.25, defo::analiz::DefectKind::Bulanik},
                       {4000, 5000, 0.5, defo::analiz::DefectKind::Sarsinti}}));
}

TEST_F(DefectWork, AClipWithoutDefectsIsMarkedAndAnnounced) {
  // 150 black frames are the full count for ten seconds, and no defect is found in them.
  ffmpeg(frames(150));
  const auto id = clip(10'000);
  const auto pass = run_defect_pass(*app_, *state_);
  EXPECT_FALSE(pass.failed);
  EXPECT_EQ(pass.stored, 1u);
  // With no rows in defolar, the version on the file is the only sign that the clip was analysed.
  // Without it the clip would come back in every pass.
  EXPECT_EQ(count("SELECT COUNT(*) FROM defolar"), 0);
  EXPECT_EQ(text("SELECT defo_surumu FROM files WHERE id = " + std::to_string(id)), "2");
  EXPECT_EQ(heard(), std::vector<std::string>{"{\"id\":" + std::to_string(id) + "}"});
  EXPECT_NE(log_text().find("defo: 1 klip (10 sn görüntü) "), std::string::npos);
  EXPECT_EQ(run_defect_pass(*app_, *state_).stored, 0u) << "analysed once per version";
}

TEST_F(DefectWork, AWriteThatFailsIsNeitherCountedNorAnnounced) {
  ffmpeg(frames(150));
  const auto id = clip(10'000);
  // The trigger makes the version update fail with a known message. It is a TEMP trigger, so it
  // fires only for writes made through this connection.
  must(
      db().exec("CREATE TEMP TRIGGER disk_full BEFORE UPDATE OF defo_surumu ON files "
                "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END"));
  const auto pass = run_defect_pass(*app_, *state_);
  EXPECT_EQ(pass.stored, 0u);
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(text("SELECT COALESCE(defo_surumu, '') FROM files WHERE id = " + std::to_string(id)),
            "");
  EXPECT_NE(log_text().find(fill_in("defo: sonuç yazılamadı (klip {}): disk dolu", id)),
            std::string::npos);
  EXPECT_EQ(log_text().find("sn'de tarandı"), std::string::npos);
  // The failed write is not held against the clip, which keeps no version and stays a candidate.
  EXPECT_EQ(defect_candidates(db(), {}, {}).value().size(), 1u) << "tried again next pass";
}

TEST_F(DefectWork, AFailedClipIsCountedAMissingOneOnlySetAside) {
  ffmpeg("exit 1");
  const auto broken = clip(10'000);
  // The row exists but its file does not, so this clip fails for a reason outside its content.
  const auto missing = clip(10'000, std::nullopt, /*with_file=*/false);
  EXPECT_EQ(run_defect_pass(*app_, *state_).stored, 0u);
  EXPECT_EQ(text("SELECT neden FROM cozum_hatasi WHERE kanal = 'defo' AND file_id = " +
                 std::to_string(broken)),
            "kareler çözülemedi");
  EXPECT_NE(log_text().find(fill_in("defo: klip {} taranamadı: kareler çözülemedi", broken)),
            std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cozum_hatasi WHERE file_id = " + std::to_string(missing)),
            0);
  // Both clips are noted as set aside. What separates them is the failure row, which only the
  // broken one has.
  EXPECT_TRUE(makine::is_unreachable_noted("defo", missing));
  EXPECT_TRUE(makine::is_unreachable_noted("defo", broken));
}

// A share that stops answering while ffmpeg reads one of its clips: the
// decode is ended soon after the stall limit, not at its time budget, the
// share's clips are set aside without a failure (the second one unread),
// and the pass goes on to the clip elsewhere.
TEST_F(DefectWork, AClipOnAShareThatStopsAnsweringIsSetAsideAndThePassGoesOn) {
  fs::create_directories(root() / "share");
  for (const char* name : {"uzak1.mp4", "uzak2.mp4"})
    std::ofstream(root() / "share" / name) << "video";
  testing::FuseView share(root() / "share", root() / "NAS");
  // The test needs a mounted FUSE view, so it is skipped with the reason on a machine that cannot
  // provide one.
  if (!share.mounted()) GTEST_SKIP() << share.why_not();
  // Lives until the end of the test and cuts the stall limit to one second, far below the decode's
  // time budget.
  const testing::ShortStallLimit stall(1s);
  const fs::path opened = root() / "opened";
  // The share's clips are held open as a decoder reading them would.
  ffmpeg(
      "while [ \"$1\" != -i ]; do shift; done\n"
      "case \"$2\" in *NAS*) exec 3< \"$2\"; echo > '" +
      opened.string() + "'; exec sleep 600;; esac\n" + frames(150));
  std::vector<std::int64_t> remote;
  for (const char* name : {"uzak1.mp4", "uzak2.mp4"}) {
    must(db().execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at, width, height, duration_ms) "
        "VALUES (?1, ?2, 5, 0, 0, 640, 360, 10000)",
        (share / name).string(), std::string(name)));
    remote.push_back(db().last_insert_rowid());
  }
  const auto local = clip(10'000);

  // The pass runs on a thread of its own, so that this one can stop the share in the middle of the
  // decode.
  auto pass = std::async(std::launch::async, [&] { return run_defect_pass(*app_, *state_); });
  // Waits for the marker for at most 300 x 100 ms, which is 30 s.
  for (int i = 0; i < 300 && !fs::exists(opened); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(opened)) << log_text();
  ASSERT_TRUE(share.stop());
  // The decode's budget for a ten-second clip is 120 s, so a pass that ends within 30 s was not
  // ended by the budget.
  const bool ended = pass.wait_for(30s) == std::future_status::ready;
  // This has to come before the ASSERT. A failing one returns at once, and the destructor of a
  // future from std::async waits for the pass, which might hang on the stopped share.
  share.resume();  // whatever the pass did, it can end now
  ASSERT_TRUE(ended) << "the pass waited out the decode's time budget";
  EXPECT_EQ(pass.get().stored, 1u) << log_text();
  EXPECT_EQ(text("SELECT defo_surumu FROM files WHERE id = " + std::to_string(local)), "2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cozum_hatasi"), 0) << log_text();
  for (const auto id : remote) EXPECT_TRUE(makine::is_unreachable_noted("defo", id)) << id;
}

TEST_F(DefectWork, NoPassRunsWhileTextRecognitionHasABacklog) {
  // The installed helper, the enabled setting and a clip not yet read together make up the backlog
  // that the ASSERT below confirms.
  helpers_->program("corvak-ocr", "exit 0\n");
  must(db().execute(
      "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.text.enabled', '1')"));
  ffmpeg(frames(150));
  clip(10'000);
  ASSERT_TRUE(other_channels_pending(*state_));
  EXPECT_EQ(run_defect_pass(*app_, *state_).stored, 0u);
  EXPECT_FALSE(fs::exists(root() / "args")) << "ffmpeg never started";
  // Paused recognition cannot work off its backlog, so it no longer holds the defect pass back and
  // the same clip is now analysed.
  makine::set_pause_bits(makine::kPauseOcr);
  EXPECT_FALSE(other_channels_pending(*state_));
  EXPECT_EQ(run_defect_pass(*app_, *state_).stored, 1u);
}

TEST_F(DefectWork, TheStopReasonsAnswerInTheirOrder) {
  // Each step adds a reason and leaves the earlier ones in force, so each new answer shows that it
  // outranks those before it. The stop flag comes last and wins over everything.
  EXPECT_EQ(defect_stop_reason(*state_), std::nullopt);
  state_->analysis_rounds_running = 1;
  EXPECT_EQ(defect_stop_reason(*state_), "başka bir ağır iş başladı");
  state_->mutation_running = true;
  EXPECT_EQ(defect_stop_reason(*state_), "katalog değişiyor");
  makine::set_battery_reader([] { return BatteryState{std::nullopt, 12, true}; });
  EXPECT_EQ(defect_stop_reason(*state_), "pil eşiğin altında");
  // The bits are set while the low battery, the catalogue change and the heavier job all still
  // apply, so the user's pause is reported ahead of them.
  makine::set_pause_bits(7);
  EXPECT_EQ(defect_stop_reason(*state_), "Sense kullanıcı tarafından duraklatıldı");
  state_->stop_passes = true;
  EXPECT_EQ(defect_stop_reason(*state_), "durdurma kapısı");
}

}  // namespace
}  // namespace corvak::defo
