// Opening the live catalogue: damaged files set aside with every sidecar,
// newer files refused untouched, the pragmas and the post-migration refresh,
// the unusable fall-back, preview-path upkeep and bad catalogue paths.
#include "db/catalogue_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "db/catalogue_fixture.h"
#include "db/settings.h"
#include "runtime/files.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace corvak::db {
namespace {

using testing::CatalogueTest;
using testing::must;
using testing::read_file_bytes;
using testing::write_file_bytes;

// Exactly 20366 days of 86400 seconds, so the date falls at midnight.
constexpr std::int64_t kFixedNow = 1759622400;  // 2025-10-05 00:00:00 UTC
std::int64_t fixed_clock() { return kFixedNow; }

// Fixes the clock during each test, which makes the names of set-aside files predictable. The
// clock is cleared again in TearDown so that the fixed time does not reach later tests.
class CatalogueOpenTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    catalogue_open_detail::set_clock_for_tests(fixed_clock);
  }
  void TearDown() override {
    catalogue_open_detail::set_clock_for_tests(nullptr);
    CatalogueTest::TearDown();
  }
  fs::path catalogue() const { return file("corvak.db"); }
  // Must equal set_aside_stem(kFixedNow), which SetAsideStemTest checks.
  const std::string stem = "Corvak-bozuk-2025-10-05-1759622400";
};

// A xorshift generator with a constant start: every run and every call gives the same sequence, so
// a shorter result is the beginning of a longer one. The start value must not be zero, because the
// shifts would then yield zeros for ever.
std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

TEST(SetAsideStemTest, WritesTheUtcDateAndSeconds) {
  EXPECT_EQ(catalogue_open_detail::set_aside_stem(kFixedNow), "Corvak-bozuk-2025-10-05-1759622400");
  // A time before 1970 is raised to 0 rather than written with a minus sign.
  EXPECT_EQ(catalogue_open_detail::set_aside_stem(-5), "Corvak-bozuk-1970-01-01-0");
}

TEST_F(CatalogueOpenTest, NewCatalogueHasTheSettingsAndTheBodyVersion) {
  // No file exists yet, so this call creates the catalogue and there is nothing to set aside.
  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_FALSE(opened->set_aside);
  Connection& db = opened->connection;
  EXPECT_EQ(must(db.user_version()), must(latest_schema_version()));
  EXPECT_EQ(read_setting(db, "search.body_version"), "9");
  EXPECT_EQ(must(db.query_optional_text("PRAGMA journal_mode")), "wal");
  EXPECT_EQ(must(db.query_int64("PRAGMA synchronous")), 1);
  EXPECT_EQ(must(db.query_int64("PRAGMA foreign_keys")), 1);
  // A negative cache size counts KiB, so this is 64 MiB; the journal limit below is the same
  // amount in bytes.
  EXPECT_EQ(must(db.query_int64("PRAGMA cache_size")), -65536);
  EXPECT_EQ(must(db.query_int64("PRAGMA journal_size_limit")), 67108864);
  EXPECT_EQ(must(db.query_int64("PRAGMA temp_store")), 1);
}

TEST_F(CatalogueOpenTest, RandomBytesAreSetAsideWithEverySidecar) {
  const std::string bytes = random_bytes(8192);
  write_file_bytes(catalogue(), bytes);
  write_file_bytes(file("corvak.db-wal"), "wal");
  write_file_bytes(file("corvak.db-shm"), "shm");
  // A hot journal left here would otherwise be replayed into the new catalogue.
  write_file_bytes(file("corvak.db-journal"), random_bytes(600));
  // The first name is taken, and the second's log alone already blocks it.
  write_file_bytes(file(stem + ".db"), "someone else's");
  // The stem with -1 has no .db file, but a catalogue moved there would be paired with this
  // foreign log. The whole set of names must be free, which first holds for -2.
  write_file_bytes(file(stem + "-1.db-wal"), "x");

  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_TRUE(opened) << opened.error().text();
  const fs::path moved = file(stem + "-2.db");
  EXPECT_EQ(opened->set_aside, moved);
  EXPECT_EQ(read_file_bytes(moved), bytes);
  EXPECT_EQ(read_file_bytes(file(stem + "-2.db-wal")), "wal");
  EXPECT_EQ(read_file_bytes(file(stem + "-2.db-shm")), "shm");
  EXPECT_TRUE(fs::exists(file(stem + "-2.db-journal")));
  // The file that already had the first name is left as it was.
  EXPECT_EQ(read_file_bytes(file(stem + ".db")), "someone else's");
  EXPECT_EQ(read_setting(opened->connection, "search.body_version"), "9");
  EXPECT_EQ(log_lines("hata").size(), 1u);
}

TEST_F(CatalogueOpenTest, QuickCheckProblemsCountAsDamage) {
  {
    Connection db = testing::open_catalogue(catalogue());
    // The page size only takes effect before the first table is written. Small pages spread the
    // 400 rows over many pages.
    must(db.exec("PRAGMA page_size = 1024; CREATE TABLE t (x TEXT); CREATE INDEX ti ON t(x);"));
    for (int i = 0; i < 400; ++i) must(db.execute("INSERT INTO t VALUES (?1)", std::to_string(i)));
  }
  // Spoil the index's root page so the check lists problems but the file opens.
  std::string bytes = read_file_bytes(catalogue());
  ASSERT_GT(bytes.size(), 4096u);
  // Pages are 1024 bytes, so the last one begins at size - 1024. Bytes 100 to 823 of it are
  // overwritten, while the page's own header and the rest of the file stay intact.
  for (std::size_t i = bytes.size() - 1024 + 100; i < bytes.size() - 200; ++i) bytes[i] = '\x07';
  write_file_bytes(catalogue(), bytes);
  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE(opened->set_aside);
}

// The check begun ahead (while the window is made) counts only for the file
// it read: a file replaced or rewritten since, a damaged one, or another path
// is checked again, so a damaged catalogue is still set aside and a sound one
// opens with its rows.
TEST_F(CatalogueOpenTest, ACheckAheadCountsOnlyForTheFileItRead) {
  // What happens to the catalogue between the check made ahead and the real opening.
  enum class Then { Nothing, Replaced, RewrittenInPlace };
  struct Case {
    const char* what;
    bool damaged_before;
    Then then;
    const char* ahead_of;  // the file checked ahead, beside the catalogue
    bool set_aside;
  };
  const Case cases[] = {
      {"sound, unchanged", false, Then::Nothing, "corvak.db", false},
      {"sound, then replaced by a damaged file", false, Then::Replaced, "corvak.db", true},
      {"sound, then damaged in place", false, Then::RewrittenInPlace, "corvak.db", true},
      {"damaged", true, Then::Nothing, "corvak.db", true},
      {"another file checked ahead", true, Then::Nothing, "baska.db", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(folder())) {
      const std::string name = entry.path().filename().string();
      // Matching by prefix also removes the sidecars and the set-aside copies of the previous
      // case. The state folder with the log stays.
      for (const char* made : {"corvak.db", "baska.db", "yeni.db", "Corvak-bozuk"})
        if (name.starts_with(made)) fs::remove_all(entry.path());
    }
    {
      auto made = set_aside_corrupt_catalogue(catalogue());
      ASSERT_TRUE(made) << made.error().text();
      // This row tells the original catalogue from a new one made in its place.
      must(made->connection.execute("INSERT INTO settings (key, value) VALUES ('x', 'kept')"));
      // Moves everything from the log into the main file, so that deleting the sidecars loses
      // nothing and the bytes read next are the whole catalogue.
      must(made->connection.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    fs::remove(file("corvak.db-wal"));
    fs::remove(file("corvak.db-shm"));
    std::string bytes = read_file_bytes(catalogue());
    std::string spoiled = bytes;
    // Past the header: the file still opens, the check finds the damage.
    for (std::size_t i = spoiled.size() / 2; i < spoiled.size(); ++i) spoiled[i] = '\x07';
    if (c.damaged_before) write_file_bytes(catalogue(), spoiled);
    // The copy is made after the spoiling, so both files hold the same damaged bytes and only
    // their paths differ.
    if (std::string_view(c.ahead_of) != "corvak.db")
      write_file_bytes(file(c.ahead_of), read_file_bytes(catalogue()));
    check_catalogue_ahead(file(c.ahead_of));
    // The change comes after the check has read the file.
    catalogue_open_detail::wait_for_check_ahead();
    switch (c.then) {
      case Then::Nothing:
        break;
      case Then::Replaced:
        write_file_bytes(file("yeni.db"), spoiled);
        // The renamed file is a different one with the same length, so neither the path nor the
        // size shows the change.
        fs::rename(file("yeni.db"), catalogue());
        break;
      case Then::RewrittenInPlace:
        // Here even the file itself stays the same and keeps its length; only its content is new.
        write_file_bytes(catalogue(), spoiled);
        break;
    }
    auto opened = set_aside_corrupt_catalogue(catalogue());
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->set_aside.has_value(), c.set_aside);
    // A catalogue set aside is followed by an empty one without the row, while a sound one must
    // still have it.
    EXPECT_EQ(read_setting(opened->connection, "x"),
              c.set_aside ? std::nullopt : std::optional<std::string>("kept"));
  }
}

// A crash leaves committed pages in the log only; the check must not fold
// them into the damaged file, nor lose the log, before both are set aside.
TEST_F(CatalogueOpenTest, ADamagedFileWithALogIsSetAsideByteForByteWithItsLog) {
  // Built under another name, so that the catalogue's own path only ever sees the copied bytes.
  // The connection stays open while they are copied, because closing it would normally fold the
  // log into the file and delete it.
  const fs::path live = file("canli.db");
  Connection db = testing::open_catalogue(live);
  // The page size has to be set before WAL mode, which fixes it. With automatic checkpoints off,
  // later commits stay in the log.
  must(
      db.exec("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; "
              "PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (x TEXT); CREATE INDEX ti ON t(x);"));
  for (int i = 0; i < 400; ++i) must(db.execute("INSERT INTO t VALUES (?1)", std::to_string(i)));
  // Puts the table and index into the main file and empties the log, so the index page spoiled
  // below has no intact copy there.
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  // Pages the file never saw: a new table and rows, in the log only.
  must(db.exec("CREATE TABLE u (y TEXT)"));
  for (int i = 0; i < 200; ++i) must(db.execute("INSERT INTO u VALUES (?1)", std::to_string(i)));
  // What a crash leaves: the file and its log as they stand now.
  std::string bytes = read_file_bytes(live);
  const std::string wal = read_file_bytes(file("canli.db-wal"));
  // Each of the 200 inserts commits on its own and logs at least one 1024-byte page, which is well
  // above this floor.
  ASSERT_GT(wal.size(), 32u * 1024u);
  ASSERT_GT(bytes.size(), 4096u);
  // The index's last page, which the log does not hold, is spoiled.
  for (std::size_t i = bytes.size() - 1024 + 100; i < bytes.size() - 200; ++i) bytes[i] = '\x07';
  write_file_bytes(catalogue(), bytes);
  write_file_bytes(file("corvak.db-wal"), wal);

  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_TRUE(opened) << opened.error().text();
  const fs::path moved = file(stem + ".db");
  ASSERT_EQ(opened->set_aside, moved);
  // Compared as a bool so that a failure prints the message instead of the whole file.
  EXPECT_TRUE(read_file_bytes(moved) == bytes) << "the damaged file was changed";
  ASSERT_TRUE(fs::exists(file(stem + ".db-wal"))) << "the log was lost";
  EXPECT_TRUE(read_file_bytes(file(stem + ".db-wal")) == wal) << "the log was changed";
  // The test wrote no such file; it appeared while the damaged catalogue was being opened and must
  // move along with the rest.
  EXPECT_TRUE(fs::exists(file(stem + ".db-shm")));
  EXPECT_EQ(read_setting(opened->connection, "search.body_version"), "9");
}

TEST_F(CatalogueOpenTest, ANewerCatalogueIsRefusedUntouched) {
  {
    // Closed at the end of the block, so the bytes compared later are those of a file at rest.
    Connection db = testing::open_catalogue(catalogue());
    must(
        db.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                "PRAGMA user_version = 91;"));
  }
  const std::string before = read_file_bytes(catalogue());
  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_FALSE(opened);
  ASSERT_TRUE(opened.error().is_newer_catalogue());
  // First the version found in the file, then the newest one this build knows.
  EXPECT_EQ(std::get<YeniSurumKatalogu>(opened.error().cause), (YeniSurumKatalogu{91, 90}));
  EXPECT_EQ(read_file_bytes(catalogue()), before);
  EXPECT_FALSE(fs::exists(file("corvak.db-wal")));
  // No set-aside copy and no sidecar: a newer catalogue is not treated as a damaged one.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"corvak.db", "state"}));
}

TEST_F(CatalogueOpenTest, LeftoverSidecarsWithoutACatalogueAreSetAsideFirst) {
  const std::string journal = random_bytes(700);
  write_file_bytes(file("corvak.db-wal"), "old wal");
  write_file_bytes(file("corvak.db-journal"), journal);
  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_TRUE(opened) << opened.error().text();
  // Only sidecars were moved, so no set-aside catalogue is reported. They still take the usual
  // stem, and the new catalogue cannot pick up their content.
  EXPECT_FALSE(opened->set_aside);
  EXPECT_EQ(read_file_bytes(file(stem + ".db-wal")), "old wal");
  EXPECT_EQ(read_file_bytes(file(stem + ".db-journal")), journal);
  EXPECT_FALSE(fs::exists(file("corvak.db-journal")));
}

TEST_F(CatalogueOpenTest, SecondOpeningRebuildsNothing) {
  {
    auto opened = set_aside_corrupt_catalogue(catalogue());
    ASSERT_TRUE(opened);
    // Written straight to the table, so the search index knows nothing of this clip.
    must(opened->connection.execute(
        "INSERT INTO files (path, file_name, size, mtime, signature, created_at) VALUES "
        "('/m/a.mov', 'a.mov', 1, 1, 's', 1)"));
    must(
        opened->connection.exec("INSERT INTO sense_olcum (file_id, soru, cevap, surum, zaman) "
                                "SELECT id, 'sense_arac', 'x', '1', 1 FROM files"));
  }
  auto again = set_aside_corrupt_catalogue(catalogue());
  ASSERT_TRUE(again) << again.error().text();
  // The new file has no index row: a rebuild would have written one.
  EXPECT_EQ(must(again->connection.query_int64("SELECT count(*) FROM search_fts")), 0);
  // The opening still does some upkeep when the layout is current: the sense_arac row written
  // above is gone.
  EXPECT_EQ(must(again->connection.query_int64(
                "SELECT count(*) FROM sense_olcum WHERE soru = 'sense_arac'")),
            0);
}

TEST_F(CatalogueOpenTest, AnOldLayoutIsRebuiltAndGetsTheBodyVersion) {
  {
    Connection db = testing::open_catalogue(catalogue());
    // Stops at step 26, so the opening has to run the remaining steps over a catalogue that
    // already holds a clip.
    testing::build_catalogue_at(db, 26);
    must(
        db.execute("INSERT INTO files (path, file_name, size, mtime, signature, created_at) VALUES "
                   "('/m/Beach.mov', 'Beach.mov', 1, 1, 's', 1)"));
  }
  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(read_setting(opened->connection, "search.body_version"), "9");
  // The search word is in lower case while the file name is not, and the rebuilt index finds it
  // all the same.
  EXPECT_EQ(must(opened->connection.query_int64(
                "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'beach'")),
            1);
}

TEST_F(CatalogueOpenTest, BadCataloguePathsFailWithoutLosingAnything) {
  // A folder stands where the file should be. It cannot be opened as a catalogue, but it must not
  // be moved away as a damaged one either, since it may hold someone's files.
  fs::create_directory(catalogue());
  write_file_bytes(catalogue() / "keep.txt", "mine");
  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().is_newer_catalogue());
  // The message has to name the path, so the user can tell which place is in the way.
  EXPECT_NE(opened.error().text().find(catalogue().string()), std::string::npos);
  EXPECT_EQ(read_file_bytes(catalogue() / "keep.txt"), "mine");
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"corvak.db", "state"}));
}

TEST_F(CatalogueOpenTest, AFullDiskGivesAnError) {
  corvak::testing::TmpfsMount disk("64k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount tmpfs";
  // Leaves at most 4 KiB of the 64, too little to write the catalogue's tables.
  write_file_bytes(disk / "filler", std::string(60 * 1024, 'x'));
  auto opened = set_aside_corrupt_catalogue(disk / "corvak.db");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().text().empty());
}

TEST_F(CatalogueOpenTest, UnusableCatalogueRefusesWritesAndReadsNothing) {
  Connection db = open_unusable_catalogue();
  // The refusal carries a message key rather than plain SQLite text. The tables do exist, so
  // reading works and simply finds no rows.
  auto insert = db.execute(
      "INSERT INTO files (path, file_name, size, mtime, signature, created_at) VALUES ('/a', 'a', "
      "1, 1, 's', 1)");
  ASSERT_FALSE(insert);
  EXPECT_NE(insert.error().message.find("error.backend.catalog_unavailable"), std::string::npos);
  EXPECT_EQ(must(db.query_int64("SELECT count(*) FROM files")), 0);
  EXPECT_FALSE(db.execute("INSERT INTO settings (key, value) VALUES ('k', 'v')"));
}

TEST_F(CatalogueOpenTest, MissingProxiesAreForgotten) {
  auto opened = set_aside_corrupt_catalogue(catalogue());
  ASSERT_TRUE(opened);
  Connection& db = opened->connection;
  write_file_bytes(file("kept.mp4"), "p");
  // gone.mp4 was never created and kept.mp4 was written above, so exactly one of the two paths
  // leads nowhere.
  must(db.execute(
      "INSERT INTO files (path, file_name, size, mtime, signature, created_at, proxy_path) VALUES "
      "('/m/a', 'a', 1, 1, 's', 1, ?1), ('/m/b', 'b', 1, 1, 's', 1, ?2)",
      file("gone.mp4").string(), file("kept.mp4").string()));
  // Only the path is cleared; the clip's row itself stays in the catalogue.
  EXPECT_EQ(clear_missing_proxy_paths(db), 1);
  EXPECT_EQ(must(db.query_int64("SELECT count(*) FROM files WHERE proxy_path IS NULL")), 1);
  EXPECT_EQ(must(db.query_optional_text("SELECT proxy_path FROM files WHERE path = '/m/b'")),
            file("kept.mp4").string());
}

TEST_F(CatalogueOpenTest, ReadOnlyConnectionsAndInspection) {
  // Set before app_support_dir() is asked, so that the live catalogue's place lies inside the
  // test's folder.
  corvak::testing::ScopedEnv data("XDG_DATA_HOME", folder().string());
  const fs::path live = app_support_dir() / "corvak.db";
  fs::create_directories(live.parent_path());
  auto opened = set_aside_corrupt_catalogue(live);
  ASSERT_TRUE(opened);
  // Takes no path and must find the catalogue just created by itself. The writing connection is
  // still open meanwhile, as it is when the program runs.
  auto reader = open_catalogue_connection();
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_FALSE(reader->execute("INSERT INTO settings (key, value) VALUES ('k', 'v')"));
  auto tables = must(list_catalogue_tables(*reader));
  EXPECT_NE(std::ranges::find(tables, "search_fts"), tables.end());
  EXPECT_EQ(must(list_table_columns(*reader, "settings")),
            (std::vector<std::string>{"key", "value"}));
  // A read-only opening does not create a missing file; it gives an error.
  EXPECT_FALSE(open_catalogue_read_only(folder() / "absent.db"));
}

}  // namespace
}  // namespace corvak::db
