// Covers made with the real ffmpeg: an import through corvak-driver, and the
// thumbnail pass over a card that is pulled before the pass reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "derived_media_key/derived_media_key.h"
#include "onbellek/kucuk_resim.h"
#include "support/catalogue_state.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/lavfi.h"
#include "support/mounts.h"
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

}  // namespace
}  // namespace corvak
