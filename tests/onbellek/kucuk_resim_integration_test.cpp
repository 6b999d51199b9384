// Covers made with the real ffmpeg: an import through corvak-driver, and the
// thumbnail pass over a card that is pulled before the pass reaches it and
// over a share that stops answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "derived_media_key/derived_media_key.h"
#include "onbellek/cover_rule.h"
#include "onbellek/kucuk_resim.h"
#include "platform/volume_answers.h"
#include "support/catalogue_state.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/fuse_view.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/processes.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(CoversThroughTheDriver, AnImportGivesEveryClipACoverNearItsMiddle) {
  testing::DriverHome home;
  const fs::path folder = home.path() / "footage";
  fs::create_directories(folder);
  ASSERT_TRUE(testing::make_lavfi_clip(folder / "pattern.mp4", "testsrc2", 10));
  ASSERT_TRUE(testing::make_lavfi_clip(folder / "black.mp4", "color=black", 4));
  // corvak-atlas stands aside (it ends before any reply), so every cover is ffmpeg's.
  testing::ScopedEnv no_sheets("CORVAK_DRIVER_HELPERS",
                               testing::helpers_without_sheets(home.path()).string());
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const json answer = driver.import_folder(1, folder);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
  // The covers follow the answer; the grid is told when they are there.
  ASSERT_TRUE(driver.wait_for(
      [](const json& line) {
        return line.value("event", "") == "katalog-akti" && line["payload"] == 2;
      },
      std::chrono::minutes(10)))
      << driver.log();

  auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  const auto field = [&](const fs::path& clip, const std::string& column) {
    return testing::file_column_text(*db, clip, column);
  };
  const fs::path pattern = folder / "pattern.mp4", black = folder / "black.mp4";
  EXPECT_EQ(
      field(pattern, "thumb_path"),
      (home.data() / "thumbs" / (derived_media_key::derived_media_key(pattern) + ".jpg")).string());
  EXPECT_TRUE(fs::exists(field(pattern, "thumb_path")));
  EXPECT_EQ(field(pattern, "thumb_ms"), "5000");
  EXPECT_EQ(field(pattern, "kapak_kurali"), "1");
  EXPECT_EQ(field(pattern, "yetenek_onizleme"), "1");
  EXPECT_NE(field(pattern, "sharpness"), "NULL");
  EXPECT_EQ(field(black, "thumb_ms"), "2000");
  EXPECT_EQ(field(black, "dhash"), "0");
  EXPECT_EQ(field(black, "sharpness"), "NULL") << "a flat picture has no sharpness";
  // Each new cover has its small card cover beside it by the time the grid is told.
  for (const fs::path& clip : {pattern, black}) {
    const fs::path card =
        home.data() / "thumbs" / (derived_media_key::derived_media_key(clip) + ".kart.jpg");
    EXPECT_TRUE(fs::is_regular_file(card) && fs::file_size(card) > 0) << card;
  }
  // No candidate file outlives its pass.
  for (const auto& e : fs::directory_iterator(home.data() / "thumbs"))
    EXPECT_EQ(e.path().string().find(".aday"), std::string::npos) << e.path();
  EXPECT_EQ(driver.close(), 0);
}

class PulledCard : public testing::CatalogueStateTest {};

TEST_F(PulledCard, AClipOnAnUnpluggedCardIsNotMarkedAndOneOnAPresentCardIs) {
  write_file("tree-a/C0001.MP4", "not a video at all");
  write_file("tree-b/C0002.MP4", "not a video either");
  testing::FatCardImage pulled_card(root() / "tree-a", root() / "media" / "CARD_A", "2M");
  testing::FatCardImage present_card(root() / "tree-b", root() / "media" / "CARD_B", "2M",
                                     "5678ABCD");
  if (!pulled_card.mounted() || !present_card.mounted()) GTEST_SKIP() << pulled_card.why_not();
  const auto on_pulled = add_file((root() / "media/CARD_A/C0001.MP4").string(), 18);
  const auto on_present = add_file((root() / "media/CARD_B/C0002.MP4").string(), 18);
  pulled_card.pull();

  auto written = onbellek::refresh_covers_parallel(app_.get(), *state_);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE yetenek_onizleme IS NULL AND id = " +
                  std::to_string(on_pulled)),
            1);
  EXPECT_EQ(*db().query_optional_text("SELECT yetenek_onizleme_neden FROM files WHERE id = ?1",
                                      on_present)
                 .value(),
            "kodek_desteklenmiyor");
}

// A share whose server stops answering while the pass has clips on it: the
// pass leaves them (their ffmpeg stopped) as candidates, makes the other
// clips' covers, and ends; once the share answers a later pass covers them.
TEST_F(PulledCard, AShareThatStopsAnsweringHoldsUpOnlyItsOwnClips) {
  fs::create_directories(root() / "share");
  fs::create_directories(root() / "local");
  ASSERT_TRUE(testing::make_lavfi_clip(root() / "share/A.mp4", "testsrc2", 2));
  ASSERT_TRUE(testing::make_lavfi_clip(root() / "share/B.mp4", "testsrc2", 2));
  ASSERT_TRUE(testing::make_lavfi_clip(root() / "local/C.mp4", "testsrc2", 2));
  testing::FuseView nas(root() / "share", root() / "NAS");
  if (!nas.mounted()) GTEST_SKIP() << nas.why_not();
  const auto a = add_file((nas / "A.mp4").string(), 1);
  const auto b = add_file((nas / "B.mp4").string(), 1);
  const auto c = add_file((root() / "local/C.mp4").string(), 1);
  testing::ShortStallLimit stall(std::chrono::seconds(2));
  // Looked at just before: the kernel may still answer the clips' status from
  // its cache, so the pass can get as far as ffmpeg reading them.
  for (const char* clip : {"A.mp4", "B.mp4"}) ASSERT_TRUE(fs::exists(nas / clip));
  ASSERT_TRUE(nas.stop());

  auto pass = std::async(std::launch::async,
                         [this] { return onbellek::refresh_covers_parallel(app_.get(), *state_); });
  const bool ended = pass.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  // A child left reading the share is stopped within moments of its clip.
  const auto left_running =
      testing::running_children_after(::getpid(), "ffmpeg", std::chrono::seconds(2));
  nas.resume();  // lets a pass that did not end finish, whatever the checks say
  stall.restore();
  ASSERT_TRUE(ended) << "the pass waited on the share";
  auto written = pass.get();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 1u);
  EXPECT_TRUE(left_running.empty()) << left_running.size() << " ffmpeg still reading the share";
  const std::string covered = "SELECT COUNT(*) FROM files WHERE thumb_path IS NOT NULL AND id = ";
  const std::string candidate =
      "SELECT COUNT(*) FROM files WHERE thumb_path IS NULL AND yetenek_onizleme IS NULL AND id = ";
  EXPECT_EQ(count(covered + std::to_string(c)), 1);
  for (const auto id : {a, b}) EXPECT_EQ(count(candidate + std::to_string(id)), 1) << id;

  // Answering again, once the reads left behind have come back.
  for (int i = 0; i < 100 && !stuck_mount_points().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto again = onbellek::refresh_covers_parallel(app_.get(), *state_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 2u);
  for (const auto id : {a, b}) EXPECT_EQ(count(covered + std::to_string(id)), 1) << id;
}

// The cover rule's check over clips with dark covers, two of them on a share
// that stops answering: it leaves those two due (their ffmpeg stopped), gives
// the other its better cover and ends; once the share answers a later check
// takes the two.
TEST_F(PulledCard, TheCoverRuleLeavesOnlyTheClipsOfAShareThatStopsAnswering) {
  fs::create_directories(root() / "share");
  fs::create_directories(root() / "local");
  fs::create_directories(root() / "old-covers");
  fs::create_directories(state_->thumbs_dir);
  for (const char* clip : {"share/A.mp4", "share/B.mp4", "local/C.mp4"})
    ASSERT_TRUE(testing::make_lavfi_clip(root() / clip, "testsrc2", 2));
  const fs::path black = root() / "old-covers/black.jpg";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                         "color=black:s=320x180 -frames:v 1 '" +
                         black.string() + "'")
                            .c_str()),
            0);
  testing::FuseView nas(root() / "share", root() / "NAS");
  if (!nas.mounted()) GTEST_SKIP() << nas.why_not();
  const auto dark_clip = [&](const fs::path& path) {
    const auto id = add_file(path.string(), 1);
    must(
        db().execute("UPDATE files SET duration_ms = 2000, thumb_path = ?2, thumb_ms = 0, "
                     "kapak_kurali = NULL WHERE id = ?1",
                     id, black.string()));
    return id;
  };
  const auto a = dark_clip(nas / "A.mp4");
  const auto b = dark_clip(nas / "B.mp4");
  const auto c = dark_clip(root() / "local/C.mp4");
  testing::ShortStallLimit stall(std::chrono::seconds(2));
  for (const char* clip : {"A.mp4", "B.mp4"}) ASSERT_TRUE(fs::exists(nas / clip));
  ASSERT_TRUE(nas.stop());

  auto check = std::async(std::launch::async, [this] {
    return onbellek::check_cover_rule(*state_, {onbellek::CoverCheckVariant::Maintenance, {}});
  });
  const bool ended = check.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  const auto left_running =
      testing::running_children_after(::getpid(), "ffmpeg", std::chrono::seconds(2));
  nas.resume();
  stall.restore();
  ASSERT_TRUE(ended) << "the check waited on the share";
  auto changed = check.get();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 1u);
  EXPECT_TRUE(left_running.empty()) << left_running.size() << " ffmpeg still reading the share";
  const std::string recovered =
      "SELECT COUNT(*) FROM files WHERE kapak_kurali = 1 AND thumb_path "
      "<> '" +
      black.string() + "' AND id = ";
  const std::string due =
      "SELECT COUNT(*) FROM files WHERE kapak_kurali IS NULL AND thumb_path = '" + black.string() +
      "' AND id = ";
  EXPECT_EQ(count(recovered + std::to_string(c)), 1);
  for (const auto id : {a, b}) EXPECT_EQ(count(due + std::to_string(id)), 1) << id;

  for (int i = 0; i < 100 && !stuck_mount_points().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto again = onbellek::check_cover_rule(*state_, {onbellek::CoverCheckVariant::Maintenance, {}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 2u);
  for (const auto id : {a, b}) EXPECT_EQ(count(recovered + std::to_string(id)), 1) << id;
}

}  // namespace
}  // namespace corvak
