// Clearing the library through corvak-driver: the rows that go and stay, the
// derived-media folders moved aside and deleted, the reset copies pruned.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "db/sqlite.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corvak::testing::DriverSession;
using corvak::testing::TempDir;
using nlohmann::json;

// Fills a catalogue with raw SQL and the data folder with one-byte files, sends `clear_library` to
// a running driver, then checks what is left. Commands and SQL share one session and one rising
// request id, while counts and folder names are read straight from the database file and the disk.
// The seeding has to come first, because a table that was empty all along would pass the zero
// counts without proving anything.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

class ClearLibrary : public ::testing::Test {
 protected:
  ClearLibrary() : session(home.path(), "CORVAK_DRIVER_SQL=1") {}
  fs::path data() const { return home.path() / "data" / "com.nalvoworks.corvak"; }
  // Drops the id so that only the outcome remains. The counter is raised before use and shared
  // with sql(), so no two requests of a test carry the same number.
  json call(const std::string& cmd) {
    json answer = session.call(++id, cmd);
    answer.erase("id");
    return answer;
  }
  void sql(const std::string& text) {
    session.send({{"id", ++id}, {"sql", text}});
    const json answer = session.answer(id);
    ASSERT_TRUE(answer.contains("ok")) << text << ": " << answer.dump();
  }
  // The text is pasted behind FROM, so it may carry a condition, as in "settings WHERE key =
  // 'ui.tema'". A failure gives -1, which matches no expected count.
  std::int64_t count(const std::string& table) {
    auto db = corvak::db::Connection::open(data() / "corvak.db", corvak::db::OpenMode::ReadOnly);
    EXPECT_TRUE(db) << table;
    if (!db) return -1;
    auto n = db->query_int64("SELECT count(*) FROM " + table);
    EXPECT_TRUE(n) << table;
    return n.value_or(-1);
  }
  std::set<std::string> names() {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(data())) found.insert(e.path().filename().string());
    return found;
  }

  // Must stay above `session`: members are built in order and destroyed in reverse, so the folder
  // exists before the session starts in it and outlives it.
  TempDir home;
  DriverSession session;
  int id = 0;
};

TEST_F(ClearLibrary, ClipsAndTheirWorkGoShotListsAndCameraRulesStay) {
  ASSERT_TRUE(call("feedback_url").contains("ok"));
  sql("INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '/f/a.mov', 'a.mov', "
      "1, 0), (2, '/f/b.mov', 'b.mov', 1, 0);"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 1);"
      "INSERT INTO tags (id, name) VALUES (1, 'gece'); INSERT INTO file_tags (file_id, tag_id, "
      "source) VALUES (1, 1, 'ai');"
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'k', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 1);"
      "INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '/t', 'copy', 1, 1);"
      "INSERT INTO sources (id, path, last_scan_at) VALUES (7, '/f', 5);"
      "INSERT INTO partiler (id, baslangic, ad, kok) VALUES (2, 900, 'Import A', '/f');"
      "INSERT INTO plugin_runs (plugin, name, created_at) VALUES ('p', 'n', 1);"
      "INSERT INTO eylemler (grup, tur, file_id, created_at) VALUES (1, 'karar', 1, 1);"
      "INSERT INTO trashed (file_id, original_path, trash_path, size, trashed_at) VALUES (2, "
      "'/f/b.mov', '/cop/b.mov', 1, 1);"
      "INSERT INTO cekim_listeleri (ad, created_at) VALUES ('liste', 1);"
      "INSERT INTO camera_rules (signature, camera_raw) VALUES ('s', 'k');"
      "INSERT INTO settings (key, value) VALUES ('ui.activeFolder', '1'), ('ui.tema', 'acik')");
  for (const char* f : {"thumbs/1.jpg", "atlas/1.jpg", "proxies/1.mov", "work/x"})
    touch(data() / f);
  for (int day = 1; day <= 4; ++day) {
    const fs::path old =
        data() / ("Corvak-sifirlama-oncesi-2020-01-0" + std::to_string(day) + ".db");
    touch(old);
    // Day 1 becomes 9 days old and day 4 becomes 6, so age and the date in the name give the same
    // order. The time is set after touch(), since writing the file makes it new.
    fs::last_write_time(old,
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * (10 - day)));
  }

  const json answer = call("clear_library");
  ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_string()) << answer.dump();
  const std::string backup = answer["ok"];
  EXPECT_TRUE(
      std::regex_search(backup, std::regex("/Corvak-sifirlama-oncesi-\\d{4}-\\d{2}-\\d{2}\\.db$")))
      << backup;
  EXPECT_TRUE(fs::exists(backup));

  for (const char* table :
       {"files", "decisions", "tags", "file_tags", "collections", "collection_items", "exports",
        "sources", "partiler", "plugin_runs", "eylemler", "trashed"})
    EXPECT_EQ(count(table), 0) << table;
  EXPECT_EQ(count("cekim_listeleri"), 1);
  EXPECT_EQ(count("camera_rules"), 1);
  // The settings table is not emptied as a whole: one key goes and the other stays.
  EXPECT_EQ(count("settings WHERE key = 'ui.activeFolder'"), 0);
  EXPECT_EQ(count("settings WHERE key = 'ui.tema'"), 1);

  EXPECT_FALSE(session.events("katalog-degisti").empty());
  // The three newest copies: the new one and the two latest earlier ones.
  std::set<std::string> copies;
  for (const auto& n : names())
    if (n.starts_with("Corvak-sifirlama-oncesi-")) copies.insert(n);
  // Four earlier copies and the new one make five, so those of 1 and 2 January have to go.
  EXPECT_EQ(copies, (std::set<std::string>{fs::path(backup).filename().string(),
                                           "Corvak-sifirlama-oncesi-2020-01-03.db",
                                           "Corvak-sifirlama-oncesi-2020-01-04.db"}));

  // `thumbs` has to be back, empty, by the time the answer arrives, while the other three folders
  // are expected to be absent.
  EXPECT_TRUE(fs::is_directory(data() / "thumbs"));
  EXPECT_TRUE(fs::is_empty(data() / "thumbs"));
  for (const char* gone : {"atlas", "proxies", "work"})
    EXPECT_FALSE(fs::exists(data() / gone)) << gone;
  // The folders moved aside are deleted in the background; wait for that to end.
  const auto aside_left = [&] {
    for (const auto& n : names())
      if (n.starts_with(".silinecek-")) return true;
    return false;
  };
  // At most 600 waits of 50 ms, about 30 seconds. The loop ends early once no such folder is left,
  // and the check after it fails if one remains.
  for (int i = 0; i < 600 && aside_left(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(aside_left());

  // Clearing an empty library again works the same way.
  const json again = call("clear_library");
  EXPECT_TRUE(again.contains("ok") && again["ok"].is_string()) << again.dump();
}

}  // namespace
