// Culling through corvak-driver over a catalogue that a real scan of
// ffmpeg-made clips filled: the library counters before and after rejected
// clips go to the trash, and a clip's technical detail with its timecode
// read once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/scanned_catalogue.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs one driver session through numbered calls in which each step relies on the state the last
// one left: library counters, the move to the trash, the counters again, then the detail cards.
// Clip ids are read from the catalogue before the driver starts, and the stored rows are checked
// once it has closed. A wrapper around ffprobe appends to a file on each timecode look, which lets
// the test count probes that the answers themselves do not show.
std::int64_t id_of(const fs::path& home, const std::string& name) {
  auto db = db::Connection::open(home / "data" / "com.nalvoworks.corvak" / "corvak.db",
                                 db::OpenMode::ReadOnly);
  if (!db) return -1;
  return db->query_int64("SELECT id FROM files WHERE file_name = ?1", name).value_or(-1);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(TrashAndDetailThroughDriver, RejectsLeaveTheLibraryAndTheCardReadsItsTimecodeOnce) {
  const testing::TempDir home;
  const fs::path media = home.path() / "media";
  fs::create_directories(media);
  ASSERT_TRUE(testing::make_pcm24_mov(media / "tc.mov", "-timecode 01:00:00:00"));
  ASSERT_TRUE(testing::make_pcm24_mov(media / "plain.mov", ""));
  ASSERT_TRUE(testing::make_pcm24_mov(media / "kept.mov", "-metadata title=k"));
  ASSERT_TRUE(testing::make_pcm24_mov(media / "gone.mov", "-metadata title=gone-for-good"));
  // The SQL needs the scanned rows, since it finds clips by file name. A NULL timecode means
  // nobody has looked yet. Both kept.mov and gone.mov are rejected, but only kept.mov sits in a
  // collection, and that is what separates them when the rejects are moved.
  testing::scan_into_home_catalogue(
      home.path(), media, 4,
      "UPDATE files SET timecode = NULL;"
      "INSERT INTO decisions (file_id, kind, value, created_at) SELECT id, 'state', 'reject', 1 "
      "FROM files WHERE file_name IN ('kept.mov', 'gone.mov');"
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'Seçki', 1);"
      "INSERT INTO collection_items (collection_id, file_id) SELECT 1, id FROM files WHERE "
      "file_name = 'kept.mov'");
  // id_of gives -1 both when the catalogue does not open and when the row is missing, so the
  // checks for a positive id stop the test in either case.
  const std::int64_t tc = id_of(home.path(), "tc.mov");
  const std::int64_t plain = id_of(home.path(), "plain.mov");
  ASSERT_GT(tc, 0);
  ASSERT_GT(plain, 0);

  // ffprobe as the driver finds it, noting each timecode look.
  const fs::path helpers = home.path() / "helpers";
  fs::create_directories(helpers);
  const fs::path calls = home.path() / "timecode-looks";
  // Each run whose arguments contain format_tags=timecode adds one line holding a single x. The
  // exec then replaces the shell with the real ffprobe, so its output and exit status reach the
  // driver unchanged.
  testing::write_file(helpers / "ffprobe",
                      "#!/bin/sh\ncase \"$*\" in *format_tags=timecode*) echo x >> '" +
                          calls.string() + "';; esac\nexec /usr/bin/ffprobe \"$@\"\n");
  fs::permissions(helpers / "ffprobe", fs::perms::owner_all);
  // Set before the session is created, so the driver starts with it, and kept in scope until the
  // test ends.
  const testing::ScopedEnv helper_folder("CORVAK_DRIVER_HELPERS", helpers.string());

  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());

  const json before = driver.call(1, "library_stats");
  ASSERT_TRUE(before.contains("ok")) << before.dump();
  EXPECT_EQ(before["ok"]["count"], 4);
  EXPECT_EQ(before["ok"]["reddedilen"], 2);
  // The four clips split into two rejected and two still waiting.
  EXPECT_EQ(before["ok"]["sirada"], 2);
  // Pins the number of fields in the answer: adding or dropping a counter fails here.
  EXPECT_EQ(before["ok"].size(), 11u);
  EXPECT_FALSE(before["ok"].contains("tagged"));

  const json moved = driver.call(2, "rejects_move_to_trash", {{"scopes", json::array({"reject"})}});
  ASSERT_TRUE(moved.contains("ok")) << moved.dump();
  // Of the two rejects, gone.mov is moved and kept.mov is held back because a collection uses it.
  EXPECT_EQ(moved["ok"]["done"], 1);
  EXPECT_EQ(moved["ok"]["korunan"], 1);
  EXPECT_EQ(moved["ok"]["changed"], 0);
  EXPECT_TRUE(fs::exists(media / "kept.mov"));
  EXPECT_FALSE(fs::exists(media / "gone.mov"));
  // The freedesktop trash layout: the file itself lies in files, and its record in info under the
  // same name with .trashinfo added.
  EXPECT_TRUE(fs::exists(home.path() / "data" / "Trash" / "files" / "gone.mov"));
  EXPECT_TRUE(fs::exists(home.path() / "data" / "Trash" / "info" / "gone.mov.trashinfo"));
  const auto bytes = driver.events("bayt_ilerleme");
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0]["hedef"], "system_trash");
  EXPECT_EQ(bytes[0]["done"], moved["ok"]["bytes"]);
  // Other progress events may arrive as well, so one matching event among them is enough.
  bool purging = false;
  for (const auto& p : driver.events("progress"))
    purging = purging || (p["phase"] == "purging" && p["done"] == 1 && p["total"] == 1);
  EXPECT_TRUE(purging);

  const json after = driver.call(3, "library_stats");
  EXPECT_EQ(after["ok"]["count"], 3);
  EXPECT_EQ(after["ok"]["reddedilen"], 1);
  // Only the moved clip may leave the total: what remains plus the bytes reported as moved must
  // equal the size before.
  EXPECT_EQ(
      after["ok"]["total_size"].get<std::int64_t>() + moved["ok"]["bytes"].get<std::int64_t>(),
      before["ok"]["total_size"].get<std::int64_t>());

  const json card = driver.call(4, "kunye_ayrintisi", {{"id", tc}});
  ASSERT_TRUE(card.contains("ok")) << card.dump();
  EXPECT_EQ(card["ok"]["timecode"], "01:00:00:00");
  // nlohmann::json keeps object keys sorted and dumps without spaces, so the expected text lists
  // its keys alphabetically.
  EXPECT_EQ(card["ok"]["ses"].dump(), R"([{"bit":24,"hz":48000,"kanal":1,"kodek":"pcm_s24le"}])");
  const json none = driver.call(5, "kunye_ayrintisi", {{"id", plain}, {"dil", "en"}});
  EXPECT_EQ(none["ok"]["timecode"], nullptr) << none.dump();
  // One look for tc.mov and one for plain.mov make two.
  EXPECT_EQ(count_of(testing::read_file(calls), "x"), 2u);
  const json again = driver.call(6, "kunye_ayrintisi", {{"id", plain}});
  EXPECT_EQ(again["ok"]["timecode"], nullptr);
  EXPECT_EQ(count_of(testing::read_file(calls), "x"), 2u) << "looked once, none: never again";
  const json missing = driver.call(7, "kunye_ayrintisi", {{"id", 9999}});
  EXPECT_EQ(missing["err"], "Query returned no rows") << missing.dump();

  driver.close();
  const std::string log = driver.log();
  EXPECT_NE(log.find("Çöpe taşıma: 1 taşındı, 0 hata, 0 değişmiş, 0 paylaşılan, 0 takılı değil, 0 "
                     "kartta, 1 korunan, 0 teslimde"),
            std::string::npos)
      << log;
  auto db = db::Connection::open(home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db",
                                 db::OpenMode::ReadOnly);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->query_optional_text("SELECT timecode FROM files WHERE id = ?1", tc).value(),
            "01:00:00:00");
  // An empty string, unlike NULL, records that the clip was looked at and has no timecode. This is
  // what lets the second card for plain.mov skip ffprobe.
  EXPECT_EQ(db->query_optional_text("SELECT timecode FROM files WHERE id = ?1", plain).value(), "");
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM trashed").value(), 1);
}

}  // namespace
}  // namespace corvak
