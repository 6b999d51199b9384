// The check before planning: a clip file whose content changed since import
// has its row refreshed and says so once; a new time on the same content is
// only noted in the row.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "db/content_identity.h"
#include "disa_aktarma/plan.h"
#include "disa_aktarma/source_check.h"
#include "support/catalogue_state.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

// The start of the log line for a changed clip. The tests count and search for it literally, so it
// has to match the logged text byte for byte.
constexpr const char* kWarning = "kaynak dosya içe aktarmadan sonra değişmiş, katalog tazeleniyor";

class SourceCheckTest : public testing::CatalogueStateTest {
 protected:
  // Writes a file and a row that agree on size and content id, while the caller picks the row's
  // mtime. Passing 1 makes the time differ from the disk, so the check cannot settle the matter by
  // time and has to look at the content.
  std::int64_t catalogued(const std::string& name, const std::string& content, std::int64_t mtime) {
    const fs::path path = root() / "kart" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    const auto size = static_cast<std::int64_t>(content.size());
    must(
        db().execute("INSERT INTO files (path, file_name, size, mtime, content_id, created_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
                     path.string(), name, size, mtime, db::compute_content_id(path, size)));
    return db().last_insert_rowid();
  }
  // Counts over the whole log so far, so a second check in the same test shows whether it warned
  // again.
  std::size_t warnings() {
    const std::string log = log_text();
    std::size_t n = 0;
    for (auto at = log.find(kWarning); at != std::string::npos; at = log.find(kWarning, at + 1))
      ++n;
    return n;
  }
  // Goes through the catalogue's lock rather than straight to the connection, which is how a
  // poisoned lock reaches the check.
  db::ConnectionAccess access() { return db::guarded_access(state_->catalogue); }
};

TEST_F(SourceCheckTest, SameContentUnderANewTimeIsNotAChange) {
  const auto id = catalogued("same.mov", std::string(4096, 's'), 1);
  const auto answer = source_changed_since_import(access(), id);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);
  EXPECT_EQ(warnings(), 0u);
  // The row started with mtime 1, so a larger value shows that the file's time was written to it
  // even though the answer was no.
  EXPECT_GT(count("SELECT mtime FROM files WHERE id = " + std::to_string(id)), 1);
}

TEST_F(SourceCheckTest, ChangedContentRefreshesTheRowAndWarnsOnce) {
  const auto id = catalogued("C0001.MP4", std::string(4096, 'a'), 1);
  // Rewritten after cataloguing, with another length and other bytes: the row still says 4096 when
  // the check starts.
  std::ofstream(root() / "kart" / "C0001.MP4") << std::string(5000, 'b');
  const auto answer = source_changed_since_import(access(), id);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(*answer);
  EXPECT_EQ(warnings(), 1u);
  // The warning names the clip by its card folder and file name, not by the full path.
  EXPECT_NE(log_text().find(std::string(kWarning) + ": kart/C0001.MP4"), std::string::npos)
      << log_text();
  EXPECT_EQ(count("SELECT size FROM files WHERE id = " + std::to_string(id)), 5000);
  // Checked again, the refreshed row matches the file.
  EXPECT_FALSE(source_changed_since_import(access(), id).value());
  // The first check stored the new size and content, so the second finds nothing to warn about.
  EXPECT_EQ(warnings(), 1u);
}

// A deleted row and a missing file both answer "not changed" rather than an error. Only a failure
// to reach the catalogue is an error.
TEST_F(SourceCheckTest, TrashedRowsMissingFilesAndABrokenLock) {
  const auto trashed = catalogued("gone.mov", "x", 1);
  must(db().execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", trashed));
  EXPECT_FALSE(source_changed_since_import(access(), trashed).value());
  const auto missing = catalogued("missing.mov", "x", 1);
  fs::remove(root() / "kart" / "missing.mov");
  EXPECT_FALSE(source_changed_since_import(access(), missing).value());

  // Comes after all setup, since the catalogue cannot be used through its lock from here on.
  poison_catalogue_lock();
  const auto broken = source_changed_since_import(access(), missing);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "poisoned lock: another task failed inside");
  // Returns nothing to the caller: a clip that could not be compared is noted in the log by its
  // id.
  check_export_sources(*state_, {missing, trashed});
  EXPECT_NE(
      log_text().find("klip " + std::to_string(missing) +
                      " diskle karşılaştırılamadı: poisoned lock: another task failed inside"),
      std::string::npos)
      << log_text();
}

// The whole choice at once: only the changed files are refreshed, each
// warned of once, whatever stands before or after them.
TEST_F(SourceCheckTest, CheckingAChoiceRefreshesEachChangedClipOnly) {
  // Catalogues a one-byte file and then gives the row the file's real time, so that size, time and
  // content all agree.
  const auto same_file = [&](const std::string& name) {
    const auto id = catalogued(name, "v", 1);
    const auto written = fs::last_write_time(root() / "kart" / name);
    // The file clock may count from another epoch than the catalogue, so the time is first
    // converted to system time and then to whole seconds.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::file_clock::to_sys(written).time_since_epoch())
                          .count();
    must(db().execute("UPDATE files SET mtime = ?2 WHERE id = ?1", id,
                      static_cast<std::int64_t>(secs)));
    return id;
  };
  const auto before = same_file("A001.MP4");
  const auto first = catalogued("A002.MP4", std::string(4096, 'a'), 1);
  const auto middle = same_file("A003.MP4");
  const auto second = catalogued("A004.MP4", std::string(4096, 'c'), 1);
  const auto after = same_file("A005.MP4");
  const auto missing = catalogued("A006.MP4", "x", 1);
  fs::remove(root() / "kart" / "A006.MP4");
  std::ofstream(root() / "kart" / "A002.MP4") << std::string(5000, 'b');
  std::ofstream(root() / "kart" / "A004.MP4") << std::string(6000, 'd');
  // Counts the three matching clips and the missing one by their size of 1. Checking for 4
  // beforehand gives the same count after the run its meaning.
  const std::string unchanged_rows = "SELECT COUNT(*) FROM files WHERE size = 1 AND id IN (" +
                                     std::to_string(before) + "," + std::to_string(middle) + "," +
                                     std::to_string(after) + "," + std::to_string(missing) + ")";
  ASSERT_EQ(count(unchanged_rows), 4);

  // The changed clips stand between unchanged ones, and the missing one comes last, so a check
  // that stopped early or warned for a neighbour would show in the counts.
  check_export_sources(*state_, {before, first, middle, second, after, missing});
  EXPECT_EQ(warnings(), 2u) << log_text();
  EXPECT_EQ(count("SELECT size FROM files WHERE id = " + std::to_string(first)), 5000);
  EXPECT_EQ(count("SELECT size FROM files WHERE id = " + std::to_string(second)), 6000);
  EXPECT_EQ(count(unchanged_rows), 4);
  // A missing file is not a failed comparison and leaves no such line.
  EXPECT_EQ(log_text().find("diskle karşılaştırılamadı"), std::string::npos) << log_text();

  // The second pass finds both refreshed rows in step with their files, so the count stays at 2.
  check_export_sources(*state_, {before, first, middle, second, after, missing});
  EXPECT_EQ(warnings(), 2u) << log_text();
}

// The texts of the delivery log: it takes the catalogue lock itself and
// answers nothing rather than failing the delivery.
TEST_F(SourceCheckTest, DeliveryDetailsOfEachClip) {
  const auto a = catalogued("a.mov", "a", 1);
  const auto b = catalogued("b.mov", "b", 1);
  const std::string A = std::to_string(a);
  // Everything is attached to the first clip; the second has nothing. The later marker is inserted
  // first, and its end is NULL.
  must(db().exec(
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'Gün 1', 0), (2, 'Plaj', 0);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, " +
      A + "), (2, " + A +
      ");"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" +
      A +
      ", 'state', 'maybe', 0);"
      "INSERT INTO tags (id, name) VALUES (1, 'drone');"
      "INSERT INTO file_tags (file_id, tag_id) VALUES (" +
      A +
      ", 1);"
      "UPDATE files SET note = 'iyi' WHERE id = " +
      A +
      ";"
      "INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file, title, note) VALUES "
      "(" +
      A + ", 3725000, NULL, 0, ' Giriş ', NULL), (" + A + ", 75500, 80000, 0, NULL, ' kısa ');"));
  const auto details = clip_delivery_details(*state_, {a, b});
  ASSERT_EQ(details.size(), 2u);
  const auto& d = details.at(a);
  EXPECT_EQ(d.decision, "maybe");
  EXPECT_EQ(d.tags, "drone");
  EXPECT_EQ(d.note, "iyi");
  // Only the presence of a name and of the separator is checked, not the order of the collections.
  EXPECT_NE(d.collections.find("Gün 1"), std::string::npos);
  EXPECT_NE(d.collections.find(" | "), std::string::npos);
  // Markers are sorted by start, so 75500 ms comes before 3725000 ms. A title stands before the
  // span and a note after it, both trimmed. The marker without an end shows its start twice.
  EXPECT_EQ(d.markers, "1:15\u20131:20 \u2014 kısa | Giriş \u00b7 1:02:05\u20131:02:05");
  // A clip with no details still gets an entry, with every text empty.
  EXPECT_EQ(details.at(b), ClipDeliveryDetails{});
  poison_catalogue_lock();
  // With the lock broken the map is empty, without even an entry for the clip asked about, so a
  // caller must not count on finding one.
  EXPECT_TRUE(clip_delivery_details(*state_, {a}).empty());
}

}  // namespace
}  // namespace corvak::disa_aktarma
