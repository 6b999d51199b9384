/*
 * Runs the thumbnail pass over a temporary catalogue with a scripted ffmpeg and checks what it
 * stores for each clip: cover path, cover time, rule mark, and the capability with its reason. The
 * tests cover which rows become candidates, how a failure decides whether a clip is tried again,
 * how progress is reported, and how many workers are started. The last test goes through the cache
 * maintenance instead, where covers are made on a worker after the answer, and holds that worker
 * at a door to prove the order.
 */
#include "onbellek/kucuk_resim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app_services/cache_maintenance.h"
#include "derived_media_key/derived_media_key.h"
#include "lib/derived_media_wiring.h"
#include "makine/progress.h"
#include "support/catalogue_state.h"
#include "support/fake_ffmpeg.h"

namespace corvak::onbellek {
namespace {

namespace fs = std::filesystem;
using testing::FakeFfmpeg;
using testing::FfmpegArgs;

class ThumbnailPass : public testing::CatalogueStateTest {
 protected:
  // A clip row (and, unless `on_disk` is false, its file) of ten seconds.
  std::int64_t clip(const std::string& name, bool on_disk = true, std::int64_t size = 100) {
    // The content is filler, since ffmpeg is faked; only whether the file exists and whether it is
    // empty matter. A size of 0 gives the empty file, and on_disk = false a row whose file is
    // missing.
    const fs::path path = root() / "clips" / name;
    if (on_disk) {
      fs::create_directories(path.parent_path());
      testing::write_file(path, std::string(std::size_t(size), 'v'));
    }
    const auto id = add_file(path.string(), size);
    must(db().execute("UPDATE files SET duration_ms = 10000 WHERE id = ?1", id));
    return id;
  }
  // Builds the expected name from the path stored in the row, so a test can also place a file
  // there before the pass runs.
  fs::path cover_of(std::int64_t id) {
    return state_->thumbs_dir /
           (derived_media_key::derived_media_key(
                *db().query_optional_text("SELECT path FROM files WHERE id = ?1", id).value()) +
            ".jpg");
  }
  std::string row(std::int64_t id) {
    // Each column is wrapped, so a NULL shows as '-' in its own place: "-|-|-|0|bos_dosya" is a
    // clip without cover, time or rule, marked as not previewable because its file is empty.
    auto text = db().query_optional_text(
        "SELECT COALESCE(thumb_path, '-') || '|' || COALESCE(thumb_ms, '-') || '|' || "
        "COALESCE(kapak_kurali, '-') || '|' || COALESCE(yetenek_onizleme, '-') || '|' || "
        "COALESCE(yetenek_onizleme_neden, '-') FROM files WHERE id = ?1",
        id);
    return text && *text ? **text : "?";
  }
  ThumbnailPassOptions options(bool has_ffmpeg = true) {
    // Fixed values keep the worker count and the ffmpeg lookup independent of the machine that
    // runs the tests.
    return {.processors = 12, .ffmpeg_available = [has_ffmpeg] { return has_ffmpeg; }};
  }
  static std::expected<RunOutput, RunFailure> failing(const FfmpegArgs&) {
    // ffmpeg was started and ended badly, which differs from the RunFailure side of the result,
    // where there is no output at all.
    return RunOutput{"", "", false};
  }
};

TEST_F(ThumbnailPass, ANewCoverIsStoredWithItsTimeAndTheRuleItPassed) {
  const auto id = clip("a.mp4");
  FakeFfmpeg ffmpeg(
      [](const FfmpegArgs& a) { return testing::wrote_candidate(a, testing::striped_gray()); });
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 1u);
  EXPECT_EQ(row(id), cover_of(id).string() + "|5000|1|1|-");
  EXPECT_TRUE(fs::exists(cover_of(id)));
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

TEST_F(ThumbnailPass, AnExistingCoverFileIsReportedWithoutTimeAndTheOldTimeStays) {
  const auto id = clip("a.mp4");
  // The old time and mark let the test tell apart what the pass keeps and what it resets.
  must(db().execute("UPDATE files SET thumb_ms = 1234, kapak_kurali = 1 WHERE id = ?1", id));
  fs::create_directories(state_->thumbs_dir);
  testing::touch(cover_of(id));
  FakeFfmpeg ffmpeg;
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 1u);
  // The file is adopted and counted as 1. The time 1234 stays, but the mark goes back to NULL,
  // which makes the cover due for the cover rule check.
  EXPECT_EQ(row(id), cover_of(id).string() + "|1234|-|1|-");
  EXPECT_TRUE(ffmpeg.calls().empty());
}

TEST_F(ThumbnailPass, AFailedCoverMarksTheClipByWhyAndAMissingFileIsLeftForLater) {
  const auto broken = clip("broken.mp4");
  const auto empty = clip("empty.mp4", true, 0);
  const auto gone = clip("gone.mp4", false);
  const auto with_sheet = clip("sheet.mp4");
  must(db().execute("UPDATE files SET atlas_path = '/s.jpg' WHERE id = ?1", with_sheet));
  FakeFfmpeg ffmpeg(failing);
  // Of the four clips three are candidates. Two get a final reason, while the missing file leaves
  // its row untouched, since it may come back. The clip with a sheet is not tried at all, which is
  // why the log speaks of 3.
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 0u);
  EXPECT_EQ(row(broken), "-|-|-|0|kodek_desteklenmiyor");
  EXPECT_EQ(row(empty), "-|-|-|0|bos_dosya");
  EXPECT_EQ(row(gone), "-|-|-|-|-");
  EXPECT_EQ(row(with_sheet), "-|-|-|-|-");
  for (const auto& call : ffmpeg.calls())
    EXPECT_NE(testing::arg_after(call, "-i"), (root() / "clips/sheet.mp4").string());
  EXPECT_NE(log_text().find("3 klipten kapak çıkmadı"), std::string::npos);

  // Marked clips are not taken again; the missing one is.
  const auto before = ffmpeg.calls().size();
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 0u);
  EXPECT_GT(ffmpeg.calls().size(), before);
  // Only the calls added by the second pass are looked at, and each of them must read the missing
  // clip.
  for (std::size_t i = before; i < ffmpeg.calls().size(); ++i)
    EXPECT_EQ(testing::arg_after(ffmpeg.calls()[i], "-i"), (root() / "clips/gone.mp4").string());
}

// Clearing the covers leaves the clips with frame sheets without one: the
// user's repair makes theirs too, the passes after an import do not.
TEST_F(ThumbnailPass, TheRepairAlsoCoversClipsWhoseSheetGaveNone) {
  const auto with_sheet = clip("sheet.mp4");
  must(db().execute("UPDATE files SET atlas_path = '/s.jpg' WHERE id = ?1", with_sheet));
  FakeFfmpeg ffmpeg(
      [](const FfmpegArgs& a) { return testing::wrote_candidate(a, testing::striped_gray()); });
  // Without the option a stored atlas_path alone keeps the clip out, although it has no cover.
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 0u);
  EXPECT_EQ(row(with_sheet), "-|-|-|-|-");
  auto repair = options();
  repair.with_sheets = true;
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, repair), 1u);
  EXPECT_EQ(row(with_sheet), cover_of(with_sheet).string() + "|5000|1|1|-");
  EXPECT_TRUE(fs::exists(cover_of(with_sheet)));
}

TEST_F(ThumbnailPass, WithoutFfmpegAFailureIsTriedAgainOnceTheProgramIsThere) {
  const auto id = clip("a.mp4");
  FakeFfmpeg ffmpeg(failing);
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options(false)), 0u);
  // The reason decides about the next try: arac_yok blames the absent program and leaves the clip
  // a candidate, whereas kodek_desteklenmiyor blames the clip and takes it out.
  EXPECT_EQ(row(id), "-|-|-|0|arac_yok");
  ffmpeg.respond(
      [](const FfmpegArgs& a) { return testing::wrote_candidate(a, testing::striped_gray()); });
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 1u);
  EXPECT_EQ(row(id), cover_of(id).string() + "|5000|1|1|-");
}

TEST_F(ThumbnailPass, AFailureWhileClosingLeavesTheCapabilityUnchanged) {
  const auto id = clip("a.mp4");
  FakeFfmpeg ffmpeg([this](const FfmpegArgs& a) {
    // The flag goes up during the run, so the failure arrives while the program is closing and
    // says nothing about the clip. A mark here would shut the clip out of later passes.
    state_->stopping = true;
    return failing(a);
  });
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 0u);
  EXPECT_EQ(row(id), "-|-|-|-|-");
}

TEST_F(ThumbnailPass, ProgressGoesEveryEightClipsAndAtTheLast) {
  makine::reset_progress_routing();
  fs::create_directories(state_->thumbs_dir);
  // All covers exist beforehand, so the pass only adopts files. With 20 clips the steps fall at 8,
  // 16 and, as the last one, 20.
  for (int i = 0; i < 20; ++i) testing::touch(cover_of(clip("c" + std::to_string(i) + ".mp4")));
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 20u);
  std::set<std::uint64_t> done;
  for (const auto& [name, payload] : events())
    if (name == "progress" && payload["phase"] == "thumbs") {
      EXPECT_EQ(payload["total"], 20);
      done.insert(payload["done"].get<std::uint64_t>());
    }
  // Two workers may report 8 and 16 out of order; the page then gets the
  // first of them (the next one within 250 ms is held back) and always 20.
  EXPECT_TRUE(done.contains(8) || done.contains(16));
  EXPECT_TRUE(done.contains(20));
  for (auto d : done) EXPECT_TRUE(d == 8 || d == 16 || d == 20) << d;
}

TEST_F(ThumbnailPass, NoCandidateStartsNothingAndABrokenLockEndsThePass) {
  FakeFfmpeg ffmpeg;
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()), 0u);
  poison_catalogue_lock();
  EXPECT_EQ(refresh_covers_parallel(app_.get(), *state_, options()).error(),
            "poisoned lock: another task failed inside");
  // The count of running passes must come back to 0 on the error path too.
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

TEST(ThumbnailWorkers, ATwoThirdsShareHeldBetweenTwoAndSix) {
  struct Case {
    std::size_t candidates;
    unsigned processors;
    std::size_t workers;
  };
  // Two thirds of 6 processors are 4; of 12 they are 8, cut to 6; of 2 they are 1, raised to 2,
  // and an unknown count of 0 is raised likewise. The number of candidates caps the result last,
  // so a single clip gets one worker despite the lower bound of 2.
  for (const Case& c : {Case{3, 12, 3}, Case{100, 12, 6}, Case{100, 2, 2}, Case{100, 6, 4},
                        Case{100, 0, 2}, Case{1, 12, 1}})
    EXPECT_EQ(thumbnail_worker_count(c.candidates, c.processors), c.workers)
        << c.candidates << " on " << c.processors;
}

// A door the fake ffmpeg's cover runs wait at until the test opens it.
struct CoverDoor {
  // Guards open and waiting; both are changed only while it is held, so no wake-up is lost between
  // a test of the condition and the wait.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    // The same condition variable serves the test, which waits for an arrival, and the runs, which
    // wait for the opening, so everyone is woken and checks its own condition.
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  bool someone_waits() {
    std::unique_lock lock(mutex);
    // Gives false when the limit passes without an arrival, which lets the test fail with a
    // message.
    return changed.wait_for(lock, std::chrono::minutes(10), [&] { return waiting > 0; });
  }
  void unlock() {
    std::lock_guard lock(mutex);
    // The door never closes again, so later runs go straight through and a second call does no
    // harm.
    open = true;
    changed.notify_all();
  }
};

TEST_F(ThumbnailPass, TheMaintenanceAfterAnImportAnswersWhileItsCoversAreStillBeingMade) {
  const auto id = clip("a.mp4");
  auto door = std::make_shared<CoverDoor>();
  FakeFfmpeg ffmpeg([door](const FfmpegArgs& a) -> std::expected<RunOutput, RunFailure> {
    // Runs without a filter graph fail at once and never reach the door, so a waiting run is a
    // cover being made.
    if (!testing::has_arg(a, "-filter_complex"))
      return failing(a);  // only the cover samples succeed
    door->pass();
    return testing::wrote_candidate(a, testing::striped_gray());
  });
  app_services::set_maintenance_steps(lib::product_maintenance_steps());
  // Its destructor also runs when a failing ASSERT returns early; otherwise the installed steps
  // would stay in place for the tests that follow.
  struct Restore {
    std::shared_ptr<CoverDoor> door;
    ~Restore() {
      door->unlock();
      app_services::set_maintenance_steps({});
    }
  } restore{door};

  auto maintenance = std::async(std::launch::async, [&] {
    return app_services::run_cache_maintenance(app_.get(), state_.get(), true);
  });
  // Only the test opens the door: an answer that waited for the covers never comes.
  ASSERT_EQ(maintenance.wait_for(std::chrono::minutes(10)), std::future_status::ready)
      << "the maintenance waited for its covers";
  auto summary = maintenance.get();
  ASSERT_TRUE(summary) << summary.error();
  // The summary cannot count covers that do not exist yet, so 0 is right here although one is
  // about to be made.
  EXPECT_EQ(summary->thumbnails, 0u);
  EXPECT_EQ(row(id), "-|-|-|-|-");

  // The covers come after the answer, on the cover worker.
  ASSERT_TRUE(door->someone_waits()) << "no cover was asked for";
  door->unlock();
  // A second round serves as a marker: its callback reports that the work queued before it is
  // finished, and the 0 it made shows that the first round covered the clip. The promise is shared
  // so the callback can still set it if the test has already left.
  auto second = std::make_shared<std::promise<std::uint64_t>>();
  auto drained = second->get_future();
  app_services::queue_cover_work(state_, true,
                                 [second](std::uint64_t made) { second->set_value(made); });
  ASSERT_EQ(drained.wait_for(std::chrono::minutes(10)), std::future_status::ready);
  EXPECT_EQ(drained.get(), 0u) << "the first round made the cover";
  EXPECT_EQ(row(id), cover_of(id).string() + "|5000|1|1|-");
  EXPECT_TRUE(fs::exists(cover_of(id)));
}

}  // namespace
}  // namespace corvak::onbellek
