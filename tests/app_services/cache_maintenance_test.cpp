#include "app_services/cache_maintenance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalogue_state.h"

namespace corvak::app_services {
namespace {

class CacheMaintenance : public corvak::testing::CatalogueStateTest {
 protected:
  void TearDown() override { set_maintenance_steps({}); }
  std::vector<std::string> ran;
};

TEST_F(CacheMaintenance, CopiesAreFingerprintedInheritAnalysisAndUnknownCamerasAreCounted) {
  const std::string bytes(4000, 'c');
  const auto original = add_file(write_file("card/C0001.MP4", bytes).string(), 4000, "sig-a");
  ASSERT_TRUE(run_cache_maintenance(app_.get(), state_.get(), false));
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, kind, text, model) VALUES (?1, 0, 'transcript', "
      "'sahne bir', 'tr')",
      original));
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
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'sahne' AND file_id = " +
                  std::to_string(copy)),
            1);
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

TEST_F(CacheMaintenance, StepsRunInOrderAndCountFramesSheetsAndCoversOnlyWithFfmpeg) {
  MaintenanceSteps steps;
  steps.run_atlas_pass = [&](const lib::App*, lib::AppState&) -> MaintenanceSteps::Count {
    ran.push_back("atlas");
    return 3;
  };
  steps.check_cover_rule = [&](lib::AppState&) -> MaintenanceSteps::Count {
    ran.push_back("kapak");
    return std::unexpected(std::string("kural okunamadı"));
  };
  steps.refresh_covers_parallel = [&](const lib::App*, lib::AppState&) -> MaintenanceSteps::Count {
    ran.push_back("kapaklar");
    return 4;
  };
  steps.run_darkness_pass = [&](lib::AppState&) -> std::expected<void, std::string> {
    ran.push_back("karanlik");
    return std::unexpected(std::string("kare yok"));
  };
  steps.estimate_camera_clocks =
      [&](db::Connection&) -> std::expected<std::vector<onbellek::CameraClockRow>, std::string> {
    ran.push_back("saat");
    return std::vector<onbellek::CameraClockRow>{{"FX3", 0, 90}};
  };
  steps.scan_camera_markers = [&](const lib::App*, lib::AppState&) { ran.push_back("isaret"); };
  steps.sweep_orphan_previews = [&](lib::AppState&, const std::filesystem::path& thumbs) {
    EXPECT_EQ(thumbs, root() / "thumbs");
    ran.push_back("oksuz");
    return SweepResult{2, 8192};
  };
  steps.sweep_old_preview_copies = [&](const std::filesystem::path&) {
    ran.push_back("eski");
    return SweepResult{1, 3 * 1'048'576};
  };
  set_maintenance_steps(steps);

  auto with = run_cache_maintenance(app_.get(), state_.get(), true);
  ASSERT_TRUE(with) << with.error();
  EXPECT_EQ(with->thumbnails, 7u);
  EXPECT_EQ(ran, (std::vector<std::string>{"atlas", "kapak", "kapaklar", "karanlik", "saat",
                                           "isaret", "oksuz", "eski"}));
  const std::string log = log_text();
  for (const char* line :
       {"kapak denetimi düştü: kural okunamadı", "karanlık ölçüsü düştü: kare yok",
        "öksüz önizleme dosyası süpürüldü: 2 dosya, 0 MB",
        "eski önizleme kopyası süpürüldü: 1 dosya, 3 MB"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(count("SELECT COUNT(*) FROM bildirimler WHERE anahtar = 'notify.camera_clock_behind'"),
            1);

  std::vector<std::string> progress;
  for (const auto& [name, payload] : events())
    if (name == "progress")
      progress.push_back(payload.value("phase", "?") + " " +
                         std::to_string(payload.value("done", 9)) + "/" +
                         std::to_string(payload.value("total", 9)));
  EXPECT_EQ(progress, (std::vector<std::string>{"cameras 0/0", "preparing 0/1", "preparing 1/1"}));

  ran.clear();
  auto without = run_cache_maintenance(app_.get(), state_.get(), false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->thumbnails, 3u);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "kapaklar"), 0);
}

TEST_F(CacheMaintenance, AFailingFrameSheetPassEndsBeforeAnythingElse) {
  add_file(write_file("a.mov", "abcdef").string(), 6);
  MaintenanceSteps steps;
  steps.run_atlas_pass = [](const lib::App*, lib::AppState&) -> MaintenanceSteps::Count {
    return std::unexpected(std::string("corvak-atlas yok"));
  };
  steps.check_cover_rule = [&](lib::AppState&) -> MaintenanceSteps::Count {
    ran.push_back("kapak");
    return 0;
  };
  set_maintenance_steps(steps);
  auto done = run_cache_maintenance(app_.get(), state_.get(), true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "corvak-atlas yok");
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE content_id IS NULL"), 1);
}

TEST_F(CacheMaintenance, ABrokenLockBeforeTheSearchIndexEndsTheRunAfterTheSweeps) {
  MaintenanceSteps steps;
  steps.estimate_camera_clocks =
      [&](db::Connection&) -> std::expected<std::vector<onbellek::CameraClockRow>, std::string> {
    ran.push_back("saat");
    return std::vector<onbellek::CameraClockRow>{};
  };
  steps.scan_camera_markers = [&](const lib::App*, lib::AppState&) {
    ran.push_back("isaret");
    poison_catalogue_lock();
  };
  steps.sweep_orphan_previews = [&](lib::AppState&, const std::filesystem::path&) {
    ran.push_back("oksuz");
    return SweepResult{};
  };
  steps.sweep_old_preview_copies = [&](const std::filesystem::path&) {
    ran.push_back("eski");
    return SweepResult{};
  };
  set_maintenance_steps(steps);
  auto done = run_cache_maintenance(app_.get(), state_.get(), false);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(ran, (std::vector<std::string>{"saat", "isaret", "oksuz", "eski"}));
}

}  // namespace
}  // namespace corvak::app_services
