#include "app_services/cache_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "onbellek/preview_sweeps.h"
#include "support/catalogue_state.h"

namespace corvak::app_services {
namespace {
namespace fs = std::filesystem;

class CacheMaintenance : public corvak::testing::CatalogueStateTest {
 protected:
  // Step lambdas capture the fixture by reference, so they have to be replaced before it is
  // destroyed; otherwise a later run could write into a vector that no longer exists.
  void TearDown() override { set_maintenance_steps({}); }
  // Has no lock, so only steps that are over when run_cache_maintenance returns may append here.
  // Steps of the cover worker use CoverSteps instead.
  std::vector<std::string> ran;
};

TEST_F(CacheMaintenance, CopiesAreFingerprintedInheritAnalysisAndUnknownCamerasAreCounted) {
  const std::string bytes(4000, 'c');
  // Fingerprinted by the first run, before the copy exists, so that the count of the second run
  // can only come from files added later.
  const auto original = add_file(write_file("card/C0001.MP4", bytes).string(), 4000, "sig-a");
  ASSERT_TRUE(run_cache_maintenance(app_.get(), state_.get(), false));
  // Only the first file gets a transcript row. A row found for the copy further down can therefore
  // only have been inherited.
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, kind, text, model) VALUES (?1, 0, 'transcript', "
      "'sahne bir', 'tr')",
      original));
  // Same bytes, size and signature as the first file under another folder: this is what makes it a
  // copy to the maintenance.
  const auto copy = add_file(write_file("backup/C0001.MP4", bytes).string(), 4000, "sig-a");
  add_file("/elsewhere/X.MP4", 10, "brand:acme");  // one file, but a bare brand
  add_file("/elsewhere/Y.MP4", 10, "sig-lone");    // one file of a signature: not asked
  add_file("/elsewhere/holiday-1.mkv", 10, "sig-two");
  add_file("/elsewhere/holiday-2.mkv", 10, "sig-two");

  auto summary = run_cache_maintenance(app_.get(), state_.get(), true);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->fingerprinted, 1u);  // the two unreadable ones give nothing
  EXPECT_EQ(summary->thumbnails, 0u);
  // The Sony-named clips got their camera; the brand and the two-file
  // signature are left for the camera prompt.
  EXPECT_EQ(summary->unknown_cameras, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE camera_raw = 'Sony'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE file_id = " + std::to_string(copy)), 1);
  // The inherited row has to reach the full-text index in the same run, or a search would find the
  // first clip and miss its copy.
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'sahne' AND file_id = " +
                  std::to_string(copy)),
            1);
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

// The steps the cover worker runs, seen from the test's thread; the cover
// step waits until the test lets it go.
struct CoverSteps {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ran;
  bool go = false;

  // Wakes the waiters at each step, because reached() may be waiting for this very name.
  void note(const std::string& step) {
    std::lock_guard lock(mutex);
    ran.push_back(step);
    changed.notify_all();
  }
  // The condition is looked at before sleeping, so a let_go() that came first is not lost. As go
  // is never set back, later calls pass straight through.
  void hold() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return go; });
  }
  void let_go() {
    std::lock_guard lock(mutex);
    go = true;
    changed.notify_all();
  }
  // Gives up with false after ten minutes, so a step that never comes fails the test instead of
  // hanging it. A step noted before the call counts as reached.
  bool reached(const std::string& step) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(10),
                            [&] { return std::ranges::find(ran, step) != ran.end(); });
  }
  // Returns a copy made under the lock, so the caller can compare it while the worker goes on
  // appending.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return ran;
  }
};

// Returns once every cover round asked for so far is over.
void wait_for_cover_rounds(const std::shared_ptr<app::AppState>& state) {
  // Shared with the callback, so the promise is still there if the wait below gives up first and
  // this function returns.
  auto over = std::make_shared<std::promise<void>>();
  auto future = over->get_future();
  // The request does real work of its own: without ffmpeg it still runs sheets, rule and darkness,
  // and a test that lists the steps has to expect them a second time.
  queue_cover_work(state, false, [over](std::uint64_t) { over->set_value(); });
  // A failed ASSERT in a helper only leaves the helper; the calling test carries on.
  ASSERT_EQ(future.wait_for(std::chrono::minutes(10)), std::future_status::ready);
}

TEST_F(CacheMaintenance, StepsRunInOrderAndTheCoverWorkFollowsWithoutBeingWaitedFor) {
  // The step lambdas hold this by shared pointer, so it outlives the test body if the worker is
  // still in a step.
  auto covers = std::make_shared<CoverSteps>();
  // Frees the worker when a failed ASSERT leaves the test early. Without it the cover step would
  // stay blocked in hold() for good.
  struct LetGo {
    std::shared_ptr<CoverSteps> covers;
    ~LetGo() { covers->let_go(); }
  } let_go{covers};
  MaintenanceSteps steps;
  steps.run_atlas_pass = [covers](const app::App*, app::AppState&) -> MaintenanceSteps::Count {
    covers->note("atlas");
    return 3;
  };
  // Fails on purpose: the round must log the error and still go on to the covers. The darkness
  // step below does the same for the steps after it.
  steps.check_cover_rule = [covers](app::AppState&) -> MaintenanceSteps::Count {
    covers->note("kapak");
    return std::unexpected(std::string("kural okunamadı"));
  };
  steps.refresh_covers_parallel = [covers](const app::App*,
                                           app::AppState&) -> MaintenanceSteps::Count {
    covers->note("kapaklar");
    covers->hold();
    return 4;
  };
  steps.run_darkness_pass = [covers](app::AppState&) -> std::expected<void, std::string> {
    covers->note("karanlik");
    return std::unexpected(std::string("kare yok"));
  };
  steps.estimate_camera_clocks =
      [&](db::Connection&) -> std::expected<std::vector<onbellek::CameraClockRow>, std::string> {
    ran.push_back("saat");
    // This one row is what leads to the single camera clock notice checked further down.
    return std::vector<onbellek::CameraClockRow>{{"FX3", 0, 90}};
  };
  steps.scan_camera_markers = [&](const app::App*, app::AppState&) { ran.push_back("isaret"); };
  // after the covers, on their worker
  steps.sweep_orphan_previews = [covers, thumbs_dir = root() / "thumbs"](
                                    app::AppState&, const std::filesystem::path& thumbs) {
    EXPECT_EQ(thumbs, thumbs_dir);
    covers->note("oksuz");
    // 8192 bytes are less than one megabyte of 1,048,576, so the log line reads 0 MB but still
    // counts 2 files. The other sweep returns exactly three megabytes and reads 3 MB.
    return SweepResult{2, 8192};
  };
  steps.sweep_old_preview_copies = [&](const std::filesystem::path&) {
    ran.push_back("eski");
    return SweepResult{1, 3 * 1'048'576};
  };
  set_maintenance_steps(steps);

  // The cover step is held until the maintenance has answered: had it waited
  // for the covers, it would never return.
  auto with = run_cache_maintenance(app_.get(), state_.get(), true);
  ASSERT_TRUE(with) << with.error();
  EXPECT_EQ(with->thumbnails, 0u) << "neither sheets nor covers are counted in the answer";
  EXPECT_EQ(ran, (std::vector<std::string>{"saat", "isaret", "eski"}));
  // Once the worker is inside the held step the round cannot end, which makes the false answer of
  // the next line certain and not a matter of timing.
  ASSERT_TRUE(covers->reached("kapaklar"));
  EXPECT_FALSE(finish_cover_work(std::chrono::milliseconds(50))) << "a round is still running";
  covers->let_go();
  // Queued while no other request is waiting, so it becomes the second round, whose three steps
  // end the list compared below.
  wait_for_cover_rounds(state_);
  EXPECT_TRUE(finish_cover_work(std::chrono::minutes(10)));
  // Sheets before covers in every round; the round after it was asked
  // without ffmpeg: sheets, rule and darkness, no covers.
  EXPECT_EQ(covers->seen(), (std::vector<std::string>{"atlas", "kapak", "kapaklar", "karanlik",
                                                      "oksuz", "atlas", "kapak", "karanlik"}));
  const std::string log = log_text();
  for (const char* line :
       {"kapak denetimi düştü: kural okunamadı", "karanlık ölçüsü düştü: kare yok",
        "öksüz önizleme dosyası süpürüldü: 2 dosya, 0 MB",
        "eski önizleme kopyası süpürüldü: 1 dosya, 3 MB"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(count("SELECT COUNT(*) FROM bildirimler WHERE anahtar = 'notify.camera_clock_behind'"),
            1);

  std::vector<std::string> progress;
  // The fallbacks "?" and 9 occur in no expected entry, so a payload that lacks a field fails the
  // comparison instead of passing unnoticed.
  for (const auto& [name, payload] : events())
    if (name == "progress")
      progress.push_back(payload.value("phase", "?") + " " +
                         std::to_string(payload.value("done", 9)) + "/" +
                         std::to_string(payload.value("total", 9)));
  EXPECT_EQ(progress, (std::vector<std::string>{"cameras 0/0", "preparing 0/1", "preparing 1/1"}));

  // Only ran is emptied. The list in covers keeps the steps of the first run, and the counts below
  // include them.
  ran.clear();
  auto without = run_cache_maintenance(app_.get(), state_.get(), false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->thumbnails, 0u);
  wait_for_cover_rounds(state_);
  // The one entry is from the first run, which had ffmpeg; this run and both waiting rounds add
  // none.
  EXPECT_EQ(std::ranges::count(covers->seen(), "kapaklar"), 1) << "no covers without ffmpeg";
  EXPECT_EQ(std::ranges::count(covers->seen(), "oksuz"), 2) << "each maintenance sweeps once";
}

// On a library's first import nothing is referenced before its covers and
// sheets exist: the sweep waits for them and then takes the old orphans.
TEST_F(CacheMaintenance, TheOrphanSweepFollowsTheCoversOfAFirstImport) {
  const fs::path clip = write_file("a.mov", "abcdef");
  const auto id = add_file(clip.string(), 6);
  const fs::path thumbs = root() / "thumbs", atlas = root() / "atlas";
  fs::create_directories(thumbs);
  fs::create_directories(atlas);
  // One orphan in each folder, both made two hours old so that they count as old files to the
  // sweep.
  for (const fs::path& orphan : {thumbs / "old.jpg", atlas / "old.jpg"}) {
    write_file(orphan.lexically_relative(root()).string(), "x");
    fs::last_write_time(orphan, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  MaintenanceSteps steps;
  steps.refresh_covers_parallel = [id, thumbs](const app::App*,
                                               app::AppState& state) -> MaintenanceSteps::Count {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(300));  // the answer does not wait for this
    const fs::path cover = thumbs / "a.jpg";
    corvak::testing::write_file(cover, "cover");
    // The cover is made old as well, so it survives because its files row names it and not because
    // it is new.
    fs::last_write_time(cover, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The step runs on the worker, so it takes the catalogue lock itself. A lock that cannot be
    // had is passed on as the failure of the step.
    auto held = state.catalogue.lock();
    if (!held) return std::unexpected(held.error());
    (void)(**held).execute("UPDATE files SET thumb_path = ?2 WHERE id = ?1", id, cover.string());
    return 1;
  };
  // Runs the real sweep. It is handed the thumbs folder, yet the orphan in the atlas folder has to
  // go too.
  steps.sweep_orphan_previews = [](app::AppState& state, const fs::path& folder) {
    return onbellek::sweep_orphan_previews(state, folder);
  };
  set_maintenance_steps(steps);
  // Returns while the cover step is still in its 300 ms sleep, which is why the orphan is expected
  // to be there on the next line.
  ASSERT_TRUE(run_cache_maintenance(app_.get(), state_.get(), true));
  EXPECT_TRUE(fs::exists(thumbs / "old.jpg")) << "swept only after the covers";
  // Covers both the round and the sweep after it; without this wait the checks below would race
  // with the worker.
  ASSERT_TRUE(finish_cover_work(std::chrono::minutes(5)));
  EXPECT_FALSE(fs::exists(thumbs / "old.jpg"));
  EXPECT_FALSE(fs::exists(atlas / "old.jpg"));
  EXPECT_TRUE(fs::exists(thumbs / "a.jpg"));
  EXPECT_NE(log_text().find("öksüz önizleme dosyası süpürüldü: 2 dosya, 0 MB"), std::string::npos)
      << log_text();
}

// A failed sheet pass neither fails the import nor keeps the covers back:
// every clip it left goes to the ffmpeg covers of the same round.
TEST_F(CacheMaintenance, AFailingFrameSheetPassIsLoggedAndTheCoversStillFollow) {
  add_file(write_file("a.mov", "abcdef").string(), 6);
  auto covers = std::make_shared<CoverSteps>();
  MaintenanceSteps steps;
  steps.run_atlas_pass = [covers](const app::App*, app::AppState&) -> MaintenanceSteps::Count {
    covers->note("atlas");
    return std::unexpected(std::string("corvak-atlas yok"));
  };
  steps.refresh_covers_parallel = [covers](const app::App*,
                                           app::AppState&) -> MaintenanceSteps::Count {
    covers->note("kapaklar");
    return 2;
  };
  set_maintenance_steps(steps);
  auto done = run_cache_maintenance(app_.get(), state_.get(), true);
  ASSERT_TRUE(done) << done.error();
  // Fingerprinting is part of what the caller waits for, so no file may lack a content id,
  // whatever becomes of the sheets.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE content_id IS NULL"), 0);
  // Requests of one state that wait together make one round: the maintenance's
  // own round must be under way before the second is asked for.
  ASSERT_TRUE(covers->reached("kapaklar"));
  auto made = std::make_shared<std::promise<std::uint64_t>>();
  auto counted = made->get_future();
  // Asks for a round with covers whose count can be read, since the maintenance's own answer
  // leaves covers out.
  queue_cover_work(state_, true, [made](std::uint64_t n) { made->set_value(n); });
  ASSERT_EQ(counted.wait_for(std::chrono::minutes(10)), std::future_status::ready);
  // Only the 2 covers count: a failed sheet pass adds nothing to the sum.
  EXPECT_EQ(counted.get(), 2u);
  EXPECT_EQ(covers->seen(), (std::vector<std::string>{"atlas", "kapaklar", "atlas", "kapaklar"}));
  EXPECT_NE(log_text().find("atlas üretilemedi: corvak-atlas yok"), std::string::npos);
}

// The sheets and the covers of one round are counted together.
TEST_F(CacheMaintenance, ARoundCountsItsSheetsWithItsCovers) {
  MaintenanceSteps steps;
  steps.run_atlas_pass = [](const app::App*, app::AppState&) -> MaintenanceSteps::Count {
    return 3;
  };
  steps.refresh_covers_parallel = [](const app::App*, app::AppState&) -> MaintenanceSteps::Count {
    return 4;
  };
  set_maintenance_steps(steps);
  // With ffmpeg the round gives 3 sheets + 4 covers = 7, without it just the 3 sheets. Each turn
  // waits for its count before the next request, so the two cannot be merged into one round.
  for (const auto& [with_ffmpeg, expected] : {std::pair{true, 7u}, std::pair{false, 3u}}) {
    auto made = std::make_shared<std::promise<std::uint64_t>>();
    auto counted = made->get_future();
    queue_cover_work(state_, with_ffmpeg, [made](std::uint64_t n) { made->set_value(n); });
    ASSERT_EQ(counted.wait_for(std::chrono::minutes(10)), std::future_status::ready);
    EXPECT_EQ(counted.get(), expected) << with_ffmpeg;
  }
}

TEST_F(CacheMaintenance, ABrokenLockBeforeTheSearchIndexEndsTheRunAfterTheSweeps) {
  MaintenanceSteps steps;
  steps.estimate_camera_clocks =
      [&](db::Connection&) -> std::expected<std::vector<onbellek::CameraClockRow>, std::string> {
    ran.push_back("saat");
    return std::vector<onbellek::CameraClockRow>{};
  };
  steps.scan_camera_markers = [&](const app::App*, app::AppState&) {
    ran.push_back("isaret");
    // Poisoned in the middle of the run: the clock step has already used the catalogue, and the
    // next step that locks it meets the error.
    poison_catalogue_lock();
  };
  steps.sweep_old_preview_copies = [&](const std::filesystem::path&) {
    ran.push_back("eski");
    return SweepResult{};
  };
  set_maintenance_steps(steps);
  auto done = run_cache_maintenance(app_.get(), state_.get(), false);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "poisoned lock: another task failed inside");
  // The sweep of old copies still ran although the lock was already broken, so the error ends the
  // run only after it.
  EXPECT_EQ(ran, (std::vector<std::string>{"saat", "isaret", "eski"}));
}

}  // namespace
}  // namespace corvak::app_services
