// The three long transfer commands through corvak-driver: import in place,
// offload to a target, offload and catalogue, over lavfi-made clips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverHome;

// A small card: two clips in a camera folder, one in another, one side file.
fs::path make_card(const fs::path& base) {
  // Lays out a card that both import and offload can take. Its folders give 2 clips under DCIM and
  // 1 under PRIVATE, numbers the reports are checked against.
  const fs::path card = base / "A001";
  const auto clips = testing::make_lavfi_clips(base / "clips", 3);
  EXPECT_EQ(clips.size(), 3u) << "ffmpeg could not make the clips";
  const char* names[] = {"DCIM/100GOPRO/GX010001.MP4", "DCIM/100GOPRO/GX010002.MP4",
                         "PRIVATE/M4ROOT/CLIP/C0001.MP4"};
  for (std::size_t i = 0; i < clips.size(); ++i) {
    fs::create_directories((card / names[i]).parent_path());
    fs::copy_file(clips[i], card / names[i]);
  }
  // Makes the difference between files and videos visible: an offload copies 4 files, but only 3
  // are videos and only 3 are catalogued.
  testing::write_file(card / "DCIM/100GOPRO/GX010001.THM", "thumb");
  return card;
}

json request(int id, const std::string& cmd, json args) {
  return json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// A refused request marks the test failed and yields null, so the checks after it fail as well
// instead of crashing.
json ok_of(const testing::DriverRun& run, int id) {
  const json a = run.answer(id);
  EXPECT_TRUE(a.contains("ok")) << a.dump();
  return a.value("ok", json());
}

// Gives the error as JSON text, whatever its shape. When the request succeeded, the text says so
// and includes the answer, and the callers' search for an error key finds nothing.
std::string err_of(const testing::DriverRun& run, int id) {
  const json a = run.answer(id);
  return a.contains("err") ? a["err"].dump() : "no error: " + a.dump();
}

// Counts the rows below a folder once the driver has ended. A catalogue that cannot be opened or
// queried gives -1, so a check for 0 also proves that the catalogue exists.
std::int64_t catalogued_under(const DriverHome& home, const fs::path& folder) {
  auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadOnly);
  if (!db) return -1;
  auto n = db->query_int64("SELECT COUNT(*) FROM files WHERE path LIKE ?1", folder.string() + "/%");
  return n ? *n : -1;
}

TEST(ImportBatch, CataloguesReadableRootsReportsTheOthersAndTellsItsChannel) {
  DriverHome home;
  const fs::path card = make_card(home.path());
  const fs::path missing = home.path() / "gone";
  // Roots come in two forms, an object with "path" and an optional "only", or a pair of path and
  // only. The missing folder stands between two good ones, to show that the import goes on after
  // it.
  const auto run = home.run({
      request(1, "import_batch",
              {{"kokler",
                json::array({json{{"path", (card / "DCIM").string()}},
                             json::array({missing.string(), nullptr}),
                             json{{"path", (card / "PRIVATE").string()}, {"only", nullptr}}})},
               {"adet", 3},
               {"baslangic", {{"__kanal", 7}}}}),
      // Nothing readable at all is an error, not an empty report.
      request(2, "import_batch", {{"kokler", json::array({json{{"path", missing.string()}}})}}),
      // Malformed roots are refused before any work.
      request(3, "import_batch", {{"kokler", json::array({json::array({"only-one"})})}}),
      request(4, "import_batch", json::object()),
  });
  const json report = ok_of(run, 1);
  // Of the four files on the card the .THM is not counted. By root that is 2 under DCIM, 0 for the
  // missing folder and 1 under PRIVATE.
  EXPECT_EQ(report["found"], 3);
  EXPECT_EQ(report["fresh"], 3);
  EXPECT_EQ(report["iptal"], false);
  EXPECT_EQ(report["yarim"], false);
  // Each root keeps its place in the report, including the one that could not be read.
  ASSERT_EQ(report["kaynaklar"].size(), 3u);
  EXPECT_EQ(report["kaynaklar"][0]["fresh"], 2);
  EXPECT_EQ(report["kaynaklar"][1]["okunamadi"], true);
  EXPECT_EQ(report["kaynaklar"][1]["found"], 0);
  EXPECT_EQ(report["kaynaklar"][2]["fresh"], 1);
  EXPECT_EQ(catalogued_under(home, card), 3);

  // The number 7 sent as "__kanal" comes back as "channel" on the lines meant for that caller,
  // which is how they are told from events and answers.
  std::vector<json> notices;
  for (const auto& line : run.lines)
    if (line.contains("channel") && line["channel"] == 7) notices.push_back(line["message"]);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), (json{{"hal", "basladi"}}));

  // Not every progress event has both fields, so each is read with a default. One of them must
  // mark the missing folder as skipped.
  bool skipped_row = false;
  for (const auto& e : run.events("iceaktar-ilerleme"))
    if (e.value("kaynak", "") == missing.string() && e.value("atlandi", false)) skipped_row = true;
  EXPECT_TRUE(skipped_row);
  EXPECT_NE(run.log.find("İçe aktarma bitti: 3 kaynak, 3 bulundu, 3 yeni"), std::string::npos)
      << run.log;

  // The same missing folder that was only a row in the first report is an error here, because no
  // other root was given.
  EXPECT_NE(err_of(run, 2).find("error.backend.folder_missing"), std::string::npos);
  EXPECT_NE(err_of(run, 3).find("kokler"), std::string::npos);
  EXPECT_NE(err_of(run, 4).find("kokler"), std::string::npos);
}

// Keeps the card in the home and the target on a tmpfs mount, so the two lie on different volumes.
// Skipping in SetUp also keeps the test body from running.
class OffloadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!target_.mounted()) GTEST_SKIP() << "a tmpfs target needs root";
    card_ = make_card(home_.path());
  }
  // The dated sub-folder the answer names.
  static fs::path only_target(const json& offload) {
    // With no target in the answer this returns an empty path, so the test fails on its checks and
    // does not read past the end of the list.
    EXPECT_EQ(offload["hedefler"].size(), 1u) << offload.dump();
    return offload["hedefler"].empty() ? fs::path()
                                       : fs::path(offload["hedefler"][0].get<std::string>());
  }
  // Compares from the card to the copy only, so extra files at the target, such as the ascmhl
  // folder, do not matter. The final count of 4 keeps an empty card from passing unnoticed.
  static void expect_same_files(const fs::path& card, const fs::path& copy) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(card)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const fs::path there = copy / fs::relative(entry.path(), card);
      EXPECT_EQ(testing::read_file(there), testing::read_file(entry.path())) << there;
    }
    EXPECT_EQ(files, 4u);
  }

  DriverHome home_;
  // The target checks want 2 GB of room beyond the data; tmpfs takes memory only as it fills.
  testing::TmpfsMount target_{"2200M"};
  fs::path card_;
};

// Puts a good offload, one without a target and one from an absent phone into a single run, which
// shows that the later two do not disturb the first.
TEST_F(OffloadCommands, OffloadCopiesTheCardVerifiedAndCataloguesNothing) {
  const json roots = json::array({json{{"path", card_.string()}}});
  const auto run = home_.run({
      request(1, "offload_apply",
              {{"kokler", roots}, {"hedef", target_.path().string()}, {"kaynakOnayi", nullptr}}),
      request(2, "offload_apply", {{"kokler", roots}}),
      request(3, "offload_apply",
              {{"kokler", json::array({json{{"path", "iphone:device-1/DCIM"}}})},
               {"hedef", target_.path().string()}}),
  });
  const json offload = ok_of(run, 1);
  EXPECT_EQ(offload["kopyalandi"], 4);
  EXPECT_EQ(offload["video"], 3);
  EXPECT_EQ(offload["basarisiz"], json::array());
  EXPECT_EQ(offload["durduruldu"], false);
  EXPECT_EQ(offload["kopan_birim"], nullptr);
  // This list is given when a phone is offloaded; for a card alone the key itself is absent, not
  // just empty.
  EXPECT_FALSE(offload.contains("yer_acilabilir"));
  const fs::path copy = only_target(offload);
  expect_same_files(card_, copy);
  EXPECT_TRUE(fs::exists(copy / "ascmhl" / "ascmhl_chain.xml"));
  // The copies are on disk, yet no row names them: cataloguing belongs to offload_ve_aktar.
  EXPECT_EQ(catalogued_under(home_, target_.path()), 0);

  EXPECT_NE(err_of(run, 2).find("hedef"), std::string::npos);
  // A phone that is not connected is a finding of the run, not a refusal.
  const json phone = ok_of(run, 3);
  EXPECT_EQ(phone["kopyalandi"], 0);
  // The failure names the root as it was sent, with a message key as the reason, and the request
  // as a whole still succeeds.
  ASSERT_EQ(phone["basarisiz"].size(), 1u) << phone.dump();
  EXPECT_EQ(phone["basarisiz"][0]["yol"], "iphone:device-1/DCIM");
  EXPECT_EQ(phone["basarisiz"][0]["neden"], "import.detail.phone_unavailable");
}

// Follows the clips from the card to the target and into the catalogue, checking the copy report,
// the files and the rows in turn.
TEST_F(OffloadCommands, OffloadAndImportCataloguesTheCopiesOnce) {
  const auto run = home_.run({
      request(1, "offload_ve_aktar",
              {{"kokler", json::array({json{{"path", card_.string()}}})},
               {"hedef", target_.path().string()}}),
  });
  const json answer = ok_of(run, 1);
  EXPECT_EQ(answer["aktarim_hatasi"], nullptr);
  const json& offload = answer["offload"];
  EXPECT_EQ(offload["kopyalandi"], 4);
  const fs::path copy = only_target(offload);
  expect_same_files(card_, copy);
  ASSERT_TRUE(answer["aktarim"].is_object()) << answer.dump();
  // The stream and the final import together add each clip once.
  EXPECT_EQ(answer["aktarim"]["fresh"], 3);
  EXPECT_EQ(answer["aktarim"]["iptal"], false);
  // The rows must point at the copies. The card counts 0, so the catalogue does not depend on a
  // card that will be taken out.
  EXPECT_EQ(catalogued_under(home_, copy), 3);
  EXPECT_EQ(catalogued_under(home_, card_), 0);
}

}  // namespace
}  // namespace corvak
