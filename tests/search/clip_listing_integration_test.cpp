// The video list and the catalogue map through corvak-driver, over a
// catalogue that a real folder scan of lavfi-made clips filled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/scanned_catalogue.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Fills a home catalogue by scanning three ffmpeg-made clips, then sends numbered requests to a
// single driver session and checks each answer. The listing is asked for all clips, for a
// resolution key, for copies and for keys that match nothing. The map's key from its first answer
// is handed back in later requests, so those steps depend on the order of the calls.
void ffmpeg_clip(const std::string& size, const fs::path& out) {
  // Overwrites without asking and keeps ffmpeg off the test's standard input; the result is one
  // second at 10 frames per second.
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + size +
      ":rate=10:duration=1 -c:v mpeg4 -pix_fmt yuv420p '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class ClipListingThroughDriver : public ::testing::Test {
 protected:
  fs::path media() const { return home_.path() / "media"; }

  // Two copies of one 1280×720 clip and a 640×360 one, scanned for real.
  void SetUp() override {
    // Creates media itself as well as copy, so ffmpeg has a directory to write into.
    fs::create_directories(media() / "copy");
    ffmpeg_clip("1280x720", media() / "A001.mp4");
    fs::copy_file(media() / "A001.mp4", media() / "copy" / "A001.mp4");
    ffmpeg_clip("640x360", media() / "B001.mp4");
    // Both copies share one file name, so this update gives the two of them the same content_id
    // and leaves B001.mp4 alone.
    testing::scan_into_home_catalogue(
        home_.path(), media(), 3,
        "UPDATE files SET content_id = 'same' WHERE file_name = 'A001.mp4'");
  }

  // Without filters the argument is sent as JSON null; a braced list of keys becomes an array.
  static json list_args(const std::string& scope, const json& filters = nullptr) {
    return {{"sort", "file_name"}, {"dir", "asc"}, {"query", ""},
            {"filter", "all"},     {"tag", ""},    {"collection", 0},
            {"scope", scope},      {"anchor", 0},  {"filters", filters}};
  }

  testing::TempDir home_;
};

TEST_F(ClipListingThroughDriver, ListsFiltersCopiesAndTheMap) {
  testing::DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());

  const json all = driver.call(1, "list_videos", list_args("all"));
  ASSERT_TRUE(all.contains("ok")) << all.dump();
  ASSERT_EQ(all["ok"].size(), 3u);
  for (const auto& row : all["ok"]) {
    EXPECT_EQ(row.size(), 44u);
    for (const char* key :
         {"id", "path", "dupes", "oynatma", "dogrudan_oynar", "kare_hizi_degisken", "offline_birim",
          "collection_names", "cekim_saat_dilimi"})
      EXPECT_TRUE(row.contains(key)) << key;
    EXPECT_EQ(row["offline"], false);
    // The count includes the row itself: each A001.mp4 gives 2, while B001.mp4 gives 0 and not 1.
    EXPECT_EQ(row["dupes"], row["width"] == 1280 ? 2 : 0) << row.dump();
  }

  const json hd = driver.call(2, "list_videos", list_args("all", {"res_hd"}));
  ASSERT_EQ(hd["ok"].size(), 2u) << hd.dump();
  for (const auto& row : hd["ok"]) EXPECT_EQ(row["width"], 1280);

  const json dupes = driver.call(3, "list_videos", list_args("dupes"));
  ASSERT_EQ(dupes["ok"].size(), 2u) << dupes.dump();
  for (const auto& row : dupes["ok"]) EXPECT_EQ(row["file_name"], "A001.mp4");

  // An unknown key among the filters still gives an ok answer with an empty array, not an error.
  const json none = driver.call(4, "list_videos", list_args("all", {"vertical", "nokey"}));
  EXPECT_EQ(none["ok"], json::array());

  const json first = driver.call(5, "catalog_map", {{"sort", "file_name"}, {"dir", "desc"}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const std::string key = first["ok"]["anahtar"];
  // Seven colons make eight parts, the last two being the sort and the direction.
  EXPECT_EQ(std::count(key.begin(), key.end(), ':'), 7) << key;
  EXPECT_TRUE(key.ends_with(":file_name:desc")) << key;
  EXPECT_EQ(first["ok"]["degismedi"], false);
  ASSERT_EQ(first["ok"]["noktalar"].size(), 3u);
  EXPECT_EQ(first["ok"]["noktalar"][0].size(), 9u);

  // DESC in capitals has to lead to the same key as desc. The map then reports no change and sends
  // no points.
  const json again =
      driver.call(6, "catalog_map", {{"sort", "file_name"}, {"dir", "DESC"}, {"onceki", key}});
  EXPECT_EQ(again["ok"],
            (json{{"anahtar", key}, {"degismedi", true}, {"noktalar", json::array()}}));

  const json reversed =
      driver.call(7, "catalog_map", {{"sort", "file_name"}, {"dir", "asc"}, {"onceki", key}});
  EXPECT_EQ(reversed["ok"]["degismedi"], false);
  ASSERT_EQ(reversed["ok"]["noktalar"].size(), 3u);
  // Descending order puts B001.mp4 first, so index 2 is one of the two A001.mp4 rows. For it to
  // come first in ascending order, the tie between the copies must be reversed too.
  EXPECT_EQ(reversed["ok"]["noktalar"][0]["id"], first["ok"]["noktalar"][2]["id"]);

  // A missing dir is answered with err, and the session still closes with status 0 afterwards.
  const json missing = driver.call(8, "catalog_map", {{"sort", "file_name"}});
  EXPECT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
