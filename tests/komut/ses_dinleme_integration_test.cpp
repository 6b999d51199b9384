// What the player's time line gets through corvak-driver for an imported
// clip: the listening copy's bytes (only from the listening folder) and the
// blur and shake ranges in order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "makine/coverage.h"
#include "ses_olcumu/sound_fixtures.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/temp_dir.h"

namespace corvak::komut {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Goes through unsigned char because plain char may be signed: a byte 0xFF has to become 255, as
// in the driver's answer, and not -1.
json bytes_of(const std::string& content) {
  json out = json::array();
  for (unsigned char c : content) out.push_back(c);
  return out;
}

// The tests talk to a running driver and, beside it, open the same database file themselves: to
// learn a clip's id, and to plant rows that the driver then has to judge.
class PlayerTimeLineThroughTheDriver : public ::testing::Test {
 protected:
  testing::DriverHome home;
  fs::path db_file() const { return home.data() / "corvak.db"; }
  // Uses request id 1, so tests number their own requests from 2 up. Returns -1 when the database
  // does not open or the clip has no id; callers check for an id above 0 before going on.
  std::int64_t import_clip(testing::DriverSession& driver, const fs::path& clip) {
    const json imported = driver.import_folder(1, clip.parent_path());
    EXPECT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
    auto db = db::Connection::open(db_file(), db::OpenMode::ReadOnly);
    if (!db) return -1;
    const std::string id = testing::file_column_text(*db, clip, "id");
    return id == "NULL" ? -1 : std::stoll(id);
  }
  // Opens a connection of its own for each call and closes it on return, so no lock of the test's
  // stays on the file while the driver answers.
  void run_sql(const std::string& sql) {
    auto db = db::Connection::open(db_file(), db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
};

TEST_F(PlayerTimeLineThroughTheDriver, TheListeningCopyIsHandedOverOnlyFromTheListeningFolder) {
  const fs::path clip = home.path() / "footage" / "tone.mov";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(ses_olcumu::fixtures::make_clip(clip, "sine=f=440:r=16000:d=3", 3));
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const std::int64_t id = import_clip(driver, clip);
  ASSERT_GT(id, 0);
  const auto listen = [&](int request) {
    return driver.call(request, "ses_dinleme", {{"id", id}});
  };

  // A clip without a listening copy is answered with an empty list, not with an error.
  EXPECT_EQ(listen(2)["ok"]["bytes"], json::array()) << "no trace row yet";
  json started;
  // The request may be turned down at first, so it is repeated every 100 ms for up to two minutes.
  // An answer without "ok" reads as null here and counts as one more try; the last answer is kept
  // for the message below.
  for (auto until = std::chrono::steady_clock::now() + 2min;
       std::chrono::steady_clock::now() < until;) {
    started = driver.call(3, "ses_izi_iste", {{"id", id}});
    if (started["ok"] == true) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(started["ok"], true) << started.dump() << driver.log();
  // Accepting the request is not finishing it: the copy is read from disk after the event for this
  // very clip has come. The payload must hold the id and nothing else.
  ASSERT_TRUE(driver.wait_for(
      [id](const json& l) {
        return l.value("event", "") == "ses-izi-hazir" && l["payload"] == json{{"id", id}};
      },
      5min))
      << driver.log();
  const fs::path copy = home.data() / "proxies" / "ses" / (std::to_string(id) + ".m4a");
  const std::string content = corvak::testing::read_file(copy);
  // Without this, a missing or empty copy would compare equal to an empty answer and the next
  // check would pass without proving anything.
  ASSERT_GT(content.size(), 100u);
  EXPECT_EQ(listen(4)["ok"]["bytes"], bytes_of(content));

  // The row names a file elsewhere, or a link out of the folder: no bytes.
  const fs::path secret = home.path() / "secret.txt";
  corvak::testing::write_file(secret, "private");
  const fs::path link = home.data() / "proxies" / "ses" / "link.m4a";
  // The link lies inside the folder and has the right ending, but its target is outside, so a
  // check of the path's text alone would let it through.
  fs::create_symlink(secret, link);
  // Begins with the listening folder as text, then climbs: the last four steps up lead from ses to
  // two levels above the data folder.
  const fs::path sideways =
      home.data() / "proxies" / "ses" / ".." / "ses" / ".." / ".." / ".." / ".." / "secret.txt";
  int request = 5;
  // The last entry is the listening folder itself, which is inside its own bounds but is no file.
  // Each round takes a fresh request id, 5 to 8.
  for (const auto& stored : {secret, link, sideways, home.data() / "proxies" / "ses"}) {
    run_sql("UPDATE ses_izi SET dinleme = '" + stored.string() +
            "' WHERE file_id = " + std::to_string(id));
    EXPECT_EQ(listen(request++)["ok"]["bytes"], json::array()) << stored;
  }
  run_sql("UPDATE ses_izi SET dinleme = NULL WHERE file_id = " + std::to_string(id));
  EXPECT_EQ(listen(request++)["ok"]["bytes"], json::array());
  // An id that no clip has is answered like a clip without a copy.
  EXPECT_EQ(driver.call(request++, "ses_dinleme", {{"id", 999}})["ok"]["bytes"], json::array());
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(PlayerTimeLineThroughTheDriver, DefectRangesComeInOrderOfTheCurrentVersionOnly) {
  const fs::path clip = home.path() / "footage" / "shaky.mov";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(ses_olcumu::fixtures::make_clip(clip, "sine=f=440:r=16000:d=2", 2));
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  // The rows below are written by hand; the background defect pass would
  // replace the clip's rows with its own whenever it gets to it (and a pass
  // that fails on the clip tries again later, so there is no end to wait
  // for). Sense paused by the user holds the pass off before it can start.
  ASSERT_EQ(driver.call(10, "set_background_job_paused", {{"job", "sense"}, {"paused", true}}),
            (json{{"id", 10}, {"ok", nullptr}}));
  const std::int64_t id = import_clip(driver, clip);
  ASSERT_GT(id, 0);
  // Shows that the pause held: the import left no ranges of its own that would mix with the rows
  // below.
  EXPECT_EQ(driver.call(2, "defolar", {{"id", id}}), (json{{"id", 2}, {"ok", json::array()}}));

  const std::string v(makine::kDefectVersion), f = std::to_string(id);
  // The rows go in out of order. Two start at 100 ms, so the end decides between them and 200
  // comes before 300. SQLite reads 1e999 as infinity, which JSON cannot hold, so that guc is
  // expected as null. The last row has another version and must not appear.
  run_sql("INSERT INTO defolar (file_id, bas_ms, son_ms, tur, guc, surum) VALUES (" + f +
          ", 500, 900, 'sarsinti', 0.25, '" + v + "'), (" + f + ", 100, 300, 'bulanik', 0.5, '" +
          v + "'), (" + f + ", 100, 200, 'bulanik', 1e999, '" + v + "'), (" + f +
          ", 0, 50, 'bulanik', 0.75, 'old')");
  const json ranges = driver.call(3, "defolar", {{"id", id}});
  // Comparing the dumped text is stricter than comparing values: nlohmann holds 100 and 100.0
  // equal, but they are written differently. Key order is not tested, since both sides are sorted.
  EXPECT_EQ(ranges["ok"].dump(), json::parse(R"([
      {"bas_ms":100,"son_ms":200,"tur":"bulanik","guc":null},
      {"bas_ms":100,"son_ms":300,"tur":"bulanik","guc":0.5},
      {"bas_ms":500,"son_ms":900,"tur":"sarsinti","guc":0.25}])")
                                     .dump())
      << ranges.dump();
  EXPECT_EQ(driver.call(4, "defolar", {{"id", 999}}), (json{{"id", 4}, {"ok", json::array()}}));
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak::komut
