// The transfer commands through corvak-driver, as the page sends them.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/migration.h"
#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverHome;

// Writes the file, making its folders first.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The qualifier is needed: without it the call would find this same function and recurse without
  // end.
  testing::write_file(p, bytes);
}

// A failed or missing answer comes back as an object with "err" instead of throwing, so
// comparisons below fail with the message visible and the error cases can read it.
json ok(const testing::DriverRun& run, int id) {
  const json a = run.answer(id);
  return a.contains("ok") ? a["ok"] : json{{"err", a.value("err", json("no answer"))}};
}

TEST(AktarimKaynakKontrol, CountsLocalFilesAndCloudFoldersOfEachVariant) {
  DriverHome home;
  const fs::path card = home.path() / "card";
  // The card holds three files. The offload check expects 2, leaving out the dot folder, while the
  // quick copy expects 4: these three and b.mov.
  write_file(card / "DCIM/100GOPRO/GX010001.MP4", "v");
  write_file(card / "DCIM/100GOPRO/GX010001.THM", "t");
  write_file(card / ".Spotlight-V100/db", "x");
  // Being under Library/CloudStorage is what makes this a cloud folder for the command; b.mov lies
  // outside it.
  const fs::path drive = home.path() / "Library/CloudStorage/Drive";
  write_file(drive / "a.mov", "a");
  write_file(home.path() / "b.mov", "b");
  fs::create_directories(home.data());
  {
    // The inner scope closes this connection before the driver starts on the same catalogue. The
    // tables must be created first, as the folder is new.
    auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
    int id = 0;
    // Ids are given by hand as 1, 2 and 3 in this order, so the export checks can name them. The
    // third path is never created on disk.
    for (const fs::path& p : {drive / "a.mov", home.path() / "b.mov", home.path() / "gone.mov"}) {
      ++id;
      ASSERT_TRUE(
          db->execute("INSERT INTO files (id, path, file_name, size, mtime, created_at) "
                      "VALUES (?1, ?2, ?3, 1, 1, 0)",
                      id, p.string(), p.filename().string()));
    }
  }
  const std::string clip = (card / "DCIM/100GOPRO/GX010001.MP4").string();
  // Wraps one variant of the selection in the full command, so the calls below show just what
  // differs.
  const auto check = [](int id, json secim) {
    return json{{"id", id}, {"cmd", "aktarim_kaynak_kontrol"}, {"args", {{"secim", secim}}}};
  };
  const auto run = home.run({
      // The whole card and the same card again with one chosen clip: listed once.
      check(1, {{"tur", "offload"},
                {"kokler", json::array({json{{"path", card.string()}},
                                        json::array({card.string(), json::array({clip})}),
                                        json{{"path", "iphone:0000-1111"}}})}}),
      check(2, {{"tur", "offload"}, {"kokler", json::array()}}),
      check(3,
            {{"tur", "hizli"}, {"kaynaklar", {card.string(), (home.path() / "b.mov").string()}}}),
      check(4, {{"tur", "export"}, {"ids", {1, 2, 3}}, {"tasima", true}}),
      check(5, {{"tur", "export"}, {"ids", {1, 2}}, {"tasima", false}}),
      check(6, {{"tur", "telefon"}}),
      {{"id", 7}, {"cmd", "aktarim_kaynak_kontrol"}, {"args", json::object()}},
  });
  EXPECT_EQ(ok(run, 1),
            json::parse(R"({"bulutta":[],"yerel_sayisi":2,"tasima_onayi":[],"bulutlar":[]})"));
  EXPECT_EQ(ok(run, 2),
            json::parse(R"({"bulutta":[],"yerel_sayisi":0,"tasima_onayi":[],"bulutlar":[]})"));
  // The quick copy's listing walks dot folders too.
  EXPECT_EQ(ok(run, 3)["yerel_sayisi"], 4);
  EXPECT_EQ(ok(run, 4)["yerel_sayisi"], 2);
  // With tasima true, the clip in the cloud folder alone needs a confirmation; b.mov does not
  // appear.
  EXPECT_EQ(ok(run, 4)["tasima_onayi"], json::array({(drive / "a.mov").string()}));
  EXPECT_EQ(ok(run, 4)["bulutlar"], json::array({"diger"}));
  // The same cloud clip is in this selection too, but with tasima false nothing has to be
  // confirmed.
  EXPECT_EQ(ok(run, 5)["tasima_onayi"], json::array());
  const std::string bad_tur = ok(run, 6).value("err", "");
  // An unknown tur must fail with a message that names the value sent, not just fail.
  EXPECT_NE(bad_tur.find("unknown variant `telefon`"), std::string::npos) << bad_tur;
  EXPECT_NE(ok(run, 7).value("err", "").find("secim"), std::string::npos) << run.answer(7);
}

}  // namespace
}  // namespace corvak
