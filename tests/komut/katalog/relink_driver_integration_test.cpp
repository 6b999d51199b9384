// Through corvak-driver on real clips: the caches are swept after an import,
// clips moved outside the application are found missing and relinked, and a
// data folder moved to a new home has its preview paths rewritten at start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "katalog_fixture.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace corvak::katalog::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path data_of(const fs::path& home) { return home / "data" / "com.nalvoworks.corvak"; }

// The answer as the session's driver wrote it, members in their written order.
std::string written_answer(const fs::path& home, int id) {
  // The file is read again on each call, so the answer must have arrived before this is called.
  // The first line with the id wins, which is why a session must not use an id twice.
  std::istringstream out(corvak::testing::read_file(home / "session-out.jsonl"));
  for (std::string line; std::getline(out, line);) {
    // With exceptions turned off, a line that is not valid JSON becomes a discarded value, fails
    // is_object and is skipped.
    auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("id") && parsed["id"] == id && parsed.contains("ok"))
      return parsed["ok"].dump();
  }
  // Empty text stands both for an id that was not answered and for one answered with err.
  return "";
}

// Opens its own read-only connection for each call, so it can look at the catalogue while the
// driver is running. A failed open gives an empty list, the same as a query without rows, so
// callers compare with an expected row or check for empty first.
std::vector<std::string> catalogue_rows(const fs::path& home, const std::string& sql) {
  auto db = db::Connection::open(data_of(home) / "corvak.db", db::OpenMode::ReadOnly);
  if (!db) return {};
  return row_texts(*db, sql);
}

// A fatal assertion returns from this helper alone. The calling test goes on after a failure here,
// though it is marked as failed.
void make_clips(const fs::path& folder, int count) {
  ASSERT_EQ(corvak::testing::make_exact_lavfi_clips(folder, count).size(),
            static_cast<std::size_t>(count))
      << "ffmpeg could not make the clips";
}

// Writes a 100-byte file whose access and modification times are set to one billion seconds after
// the epoch, in September 2001, so that it looks like something left long ago. The small size is
// why the sweep logs expect 0 MB.
void backdated(const fs::path& path) {
  fs::create_directories(path.parent_path());
  corvak::testing::write_file(path, std::string(100, 'x'));
  const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Waits until every clip has a cover and its card cover.
bool covers_made(const fs::path& home, std::size_t clips) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  do {
    std::size_t covers = 0, cards = 0;
    // With the error code, a thumbs folder that does not exist yet gives an empty loop instead of
    // an exception, so the early rounds count nothing and wait.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data_of(home) / "thumbs", ec)) {
      const std::string name = entry.path().filename().string();
      // A card cover also ends in ".jpg", so the longer ending has to be tested first. Names
      // containing ".aday" count as neither kind.
      if (name.ends_with(".kart.jpg"))
        ++cards;
      else if (name.ends_with(".jpg") && name.find(".aday") == std::string::npos)
        ++covers;
    }
    const auto stored =
        catalogue_rows(home, "SELECT COUNT(*) FROM files WHERE thumb_path IS NOT NULL");
    // The file counts may be higher than the number of clips, since a planted orphan in thumbs
    // also looks like a cover. The database count has to match exactly, so it is what proves that
    // the clips themselves have covers.
    if (covers >= clips && cards >= clips && !stored.empty() && stored[0] == std::to_string(clips))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(RelinkThroughTheDriver, MovedClipsComeBackAndAMovedDataFolderIsFoundAgain) {
  corvak::testing::TempDir home;
  const fs::path card = home.path() / "kart";
  const fs::path second_card = home.path() / "kart2";
  make_clips(card, 3);
  {
    // The inner scope ends this session before the data folder is copied further down, so no
    // driver is writing to the catalogue during the copy.
    corvak::testing::DriverSession driver(home.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    ASSERT_TRUE(covers_made(home.path(), 3)) << driver.log();

    // Leftovers of earlier runs, swept by the next import's maintenance.
    const fs::path data = data_of(home.path());
    // None of these three names belongs to an imported clip. They are planted after the first
    // import's covers exist, so the second import is the one that has to sweep them.
    backdated(data / "thumbs" / "0000000000000000.jpg");
    backdated(data / "atlas" / "0000000000000000.jpg");
    backdated(data / "proxies" / "eski.mp4");
    make_clips(second_card, 1);
    // The three bytes of this note come back later as the whole of remaining_files.
    corvak::testing::write_file(second_card / "notlar.txt", "not");
    ASSERT_TRUE(driver.import_folder(2, second_card).contains("ok")) << driver.log();
    // The old proxy must be gone by the time the import answers, so it is checked at once, whereas
    // the orphaned covers need the wait below.
    EXPECT_FALSE(fs::exists(data / "proxies" / "eski.mp4"));
    EXPECT_NE(driver.log().find("eski önizleme kopyası süpürüldü: 1 dosya, 0 MB"),
              std::string::npos);
    ASSERT_TRUE(covers_made(home.path(), 4)) << driver.log();
    // The orphans go once the import's covers exist, on the cover worker.
    const auto swept_by = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (driver.log().find("öksüz önizleme dosyası süpürüldü") == std::string::npos &&
           std::chrono::steady_clock::now() < swept_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(data / "thumbs" / "0000000000000000.jpg"));
    EXPECT_FALSE(fs::exists(data / "atlas" / "0000000000000000.jpg"));
    // The tag file in thumbs belongs to no clip either, and the sweep must spare it.
    EXPECT_TRUE(fs::exists(data / "thumbs" / "CACHEDIR.TAG"));
    // The two files are the planted thumb and the planted atlas. The old proxy is reported in its
    // own line, checked above.
    EXPECT_NE(driver.log().find("öksüz önizleme dosyası süpürüldü: 2 dosya, 0 MB"),
              std::string::npos)
        << driver.log();

    // The first card is moved outside the application.
    const fs::path moved = home.path() / "tasindi";
    // The rename takes three of the four clips away. The clip on the second card stays in place,
    // so missing_count gives 3 while dosya_hali still returns four states.
    fs::rename(card, moved);
    EXPECT_EQ(driver.call(3, "missing_count")["ok"], 3) << driver.log();
    // The rows come back as text, but the command is sent numeric ids.
    json ids = json::array();
    for (const auto& id : catalogue_rows(home.path(), "SELECT id FROM files ORDER BY id"))
      ids.push_back(std::stoll(id));
    const json lost = driver.call(4, "dosya_hali", {{"ids", ids}})["ok"];
    ASSERT_EQ(lost.size(), 4u) << lost.dump();
    EXPECT_EQ(
        std::count_if(lost.begin(), lost.end(), [](const json& s) { return s["kayip"] == true; }),
        3);

    const json relinked = driver.call(5, "relink", {{"folder", moved.string()}});
    EXPECT_EQ(written_answer(home.path(), 5),
              R"({"missing":3,"relinked":3,"still_missing":0,"zaten_katalogda":0})")
        << relinked.dump();
    const json found = driver.call(6, "dosya_hali", {{"ids", ids}})["ok"];
    EXPECT_EQ(found.size(), 4u) << found.dump();
    // The id is copied from the answer, so this checks the three flags and that no further member
    // is present. Both sides are sorted by key, so the written order does not matter.
    for (const json& state : found)
      EXPECT_EQ(state.dump(), json({{"id", state["id"]},
                                    {"kayip", false},
                                    {"cevrimdisi", false},
                                    {"erisilemiyor", false}})
                                  .dump());
    EXPECT_EQ(driver.call(7, "missing_count")["ok"], 0);
    // The relink must have rewritten the stored paths, not just cleared the missing state: three
    // rows now lie under the new folder.
    EXPECT_EQ(catalogue_rows(home.path(), "SELECT COUNT(*) FROM files WHERE path LIKE '" +
                                              moved.string() + "/%'"),
              std::vector<std::string>{"3"});

    // The scanned folder followed its files, so only the note is left out.
    const json remaining = driver.call(8, "remaining_files")["ok"];
    EXPECT_EQ(
        written_answer(home.path(), 8),
        R"({"toplam":1,"bayt":3,"kumeler":[{"tur":"metadata","adet":1,"bayt":3,"ornekler":["notlar.txt"]}],"okunamadi":false})")
        << remaining.dump();
    EXPECT_EQ(driver.call(9, "capability_report")["ok"], json::array());
    const json sessions = driver.call(10, "sessions")["ok"];
    // Two separate imports still make one session holding all four clips.
    ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
    EXPECT_EQ(sessions[0]["count"], 4);
    // The ten characters are exactly the opening of the list and its first key, which pins start
    // as the first member without fixing its value.
    EXPECT_EQ(written_answer(home.path(), 10).substr(0, 10), R"([{"start":)");
    EXPECT_EQ(driver.close(), 0);
  }

  // The data folder, copied to a new home, and the old one gone.
  corvak::testing::TempDir new_home;
  fs::create_directories(new_home.path() / "data");
  fs::copy(home.path() / "data", new_home.path() / "data", fs::copy_options::recursive);
  // Removing the old folder gives the existence check at the end its meaning: a cover path still
  // pointing there would lead to nothing.
  fs::remove_all(home.path() / "data");
  const std::string new_thumbs = (data_of(new_home.path()) / "thumbs").string();
  // Counts the covers stored under any folder but the new one. A NULL thumb_path does not satisfy
  // NOT LIKE and would not be counted.
  const std::string pending =
      "SELECT COUNT(*) FROM files WHERE thumb_path NOT LIKE '" + new_thumbs + "/%'";
  // The copied catalogue must start with four stale paths. Without this check the wait below could
  // succeed with nothing rewritten.
  ASSERT_EQ(catalogue_rows(new_home.path(), pending), std::vector<std::string>{"4"});
  corvak::testing::DriverSession driver(new_home.path());
  ASSERT_TRUE(driver.started());
  EXPECT_TRUE(driver.call(1, "missing_count").contains("ok"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The rewrite is not tied to an answer, so the catalogue is polled. A read that fails gives an
  // empty list, which differs from "0" and keeps the loop waiting.
  while (catalogue_rows(new_home.path(), pending) != std::vector<std::string>{"0"} &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(catalogue_rows(new_home.path(), pending), std::vector<std::string>{"0"})
      << driver.log();
  for (const auto& path : catalogue_rows(new_home.path(), "SELECT thumb_path FROM files"))
    EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak::katalog::testing
