// The steps that change data, each run on a catalogue built up to the version
// before it, with the rows the step is about.
#include "db/migration_steps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "catalogue_fixture.h"
#include "db/migration.h"

namespace corvak::db {
namespace {

using testing::must;

// A test here usually calls at() with the version before its step, inserts the rows the step cares
// about, runs step() and reads the rows back, all on the one connection in db_. Calling at() first
// matters, because the rows must fit the older layout.
class MigrationStepsTest : public testing::CatalogueTest {
 protected:
  // The base class has to be set up first, since file() needs the test's folder.
  void SetUp() override {
    CatalogueTest::SetUp();
    db_ = std::make_unique<Connection>(testing::open_catalogue(file("corvak.db")));
  }
  Connection& db() { return *db_; }
  void at(std::int64_t version) { testing::build_catalogue_at(db(), version); }
  void step(std::int64_t number, const MigrationServices& services = {}) {
    // Giving the same number as start and end runs that one step. The version check catches a step
    // that did its work without recording it.
    must(run_schema_steps(db(), number, number, services), "step " + std::to_string(number));
    EXPECT_EQ(must(db().user_version()), number);
  }
  void migrate_to_90() {
    auto result = migrate_catalogue(db(), PreMigrationBackup::NotWanted);
    // A failed ASSERT leaves this helper, not the calling test, which goes on to its own checks.
    ASSERT_TRUE(result.has_value()) << migration_error_text(result.error());
  }
  std::int64_t count(const std::string& sql) { return must(db().query_int64(sql), sql); }
  // A query without rows and a row holding NULL both give nullopt, so callers must know that the
  // row exists.
  std::optional<std::int64_t> int_of(const std::string& sql) {
    Statement stmt = must(db().prepare(sql), sql);
    if (!must(stmt.step())) return std::nullopt;
    return stmt.column_optional_int64(0);
  }
  std::optional<std::string> text_of(const std::string& sql) {
    return must(db().query_optional_text(sql), sql);
  }
  // Rows of an older catalogue may name files that are gone; foreign keys
  // are off while such rows are written, as they were for them.
  void exec_without_foreign_keys(const std::string& sql) {
    must(db().exec("PRAGMA foreign_keys = OFF;"));
    must(db().exec(sql), sql);
    must(db().exec("PRAGMA foreign_keys = ON;"));
  }

  // A pointer because the connection can be opened only once the folder exists, in SetUp.
  std::unique_ptr<Connection> db_;
};

// Two layouts carry the number 32: one with a single reason column and one with three. Step 33 has
// to bring the first to the second.
TEST_F(MigrationStepsTest, Step33GivesASingleReasonColumnTheThreeOfStep32) {
  at(31);
  // The layout of a build that had one reason column.
  must(db().exec(
      "ALTER TABLE files ADD COLUMN yetenek_katalog INTEGER;"
      "ALTER TABLE files ADD COLUMN yetenek_onizleme INTEGER;"
      "ALTER TABLE files ADD COLUMN yetenek_cozumleme INTEGER;"
      "ALTER TABLE files ADD COLUMN yetenek_neden TEXT;"
      "INSERT INTO files (id, path, file_name, size, created_at, yetenek_katalog, yetenek_neden)"
      " VALUES (1, '/a.mov', 'a.mov', 1, 1, 0, 'dosya_bozuk');"
      "PRAGMA user_version = 32;"));
  step(33);
  EXPECT_FALSE(must(files_has_column(db(), "yetenek_neden")));
  for (const char* column :
       {"yetenek_katalog_neden", "yetenek_onizleme_neden", "yetenek_cozumleme_neden"}) {
    EXPECT_TRUE(must(files_has_column(db(), column))) << column;
  }
  // The verdict itself is kept; the change concerns the columns that hold its reason.
  EXPECT_EQ(int_of("SELECT yetenek_katalog FROM files WHERE id = 1"), 0);
  migrate_to_90();
  // The same 63 columns as in LaterStepsTolerateColumnsThatAreAlreadyThere, so both detours end in
  // a files table of the same width.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('files')"), 63);
}

TEST_F(MigrationStepsTest, Step33ChangesNothingAfterTheCurrentStep32) {
  at(32);
  must(db().exec("INSERT INTO files (path, file_name, size, created_at) VALUES ('/a', 'a', 1, 1)"));
  const std::string before = testing::dump_catalogue(db());
  step(33);
  std::string after = testing::dump_catalogue(db());
  // The first line of the dump holds the version. Writing 32 over it takes out the one difference
  // that is expected, and everything after it must match to the letter.
  after.replace(0, after.find('\n'), "user_version 32");
  EXPECT_EQ(after, before);
}

TEST_F(MigrationStepsTest, Step36DropsUndoRowsOfVanishedFiles) {
  at(35);
  // Row 11 names file 99, which does not exist. It has to go, because the rebuilt table ties every
  // row to a file.
  exec_without_foreign_keys(
      "INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '/a', 'a', 1, 1);"
      "INSERT INTO eylemler (id, grup, tur, file_id, onceki, sonraki, created_at) VALUES "
      "(10, 1, 'state', 1, NULL, 'keep', 5), (11, 1, 'state', 99, NULL, 'reject', 5);");
  step(36);
  EXPECT_EQ(count("SELECT COUNT(*) FROM eylemler"), 1);
  EXPECT_EQ(text_of("SELECT sonraki FROM eylemler WHERE id = 10"), "keep");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_eylem_grup'"), 1);
  // The rows now follow their file.
  must(db().exec("DELETE FROM files WHERE id = 1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM eylemler"), 0);
}

// Before this step a collection rename kept the collection's id in file_id. The step moves it to
// koleksiyon_id, where it can refer to the right table.
TEST_F(MigrationStepsTest, Step48MovesCollectionRenamesToTheirCollection) {
  at(47);
  // One row of each kind has a living parent and one has not: collection 7 exists and 8 does not,
  // file 1 exists and 99 does not. Rows 2 and 4 must therefore disappear.
  exec_without_foreign_keys(
      "INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '/a', 'a', 1, 1);"
      "INSERT INTO collections (id, name, created_at) VALUES (7, 'Gün 1', 1);"
      "INSERT INTO eylemler (id, grup, tur, file_id, onceki, sonraki, created_at, undone_at) VALUES"
      " (1, 1, 'collection_rename', 7, 'Eski', 'Gün 1', 5, NULL),"
      " (2, 2, 'collection_rename', 8, 'Yok', 'Hiç', 5, NULL),"
      " (3, 3, 'title', 1, NULL, 'Başlık', 6, 9),"
      " (4, 4, 'title', 99, NULL, 'Kayıp', 6, NULL);");
  step(48);
  Statement rows = must(db().prepare(
      "SELECT id, file_id, koleksiyon_id, onceki, sonraki, created_at, undone_at FROM eylemler "
      "ORDER BY id"));
  std::vector<std::string> seen;
  while (must(rows.step())) {
    // Writes a row as text, with a dash for NULL. Row 1 becomes "1 f=- k=7 Eski>Gün 1 5 live": the
    // 7 has moved from the file to the collection, and names, time and undo state are unchanged.
    seen.push_back(
        std::to_string(rows.column_int64(0)) +
        " f=" + (rows.column_optional_int64(1) ? std::to_string(rows.column_int64(1)) : "-") +
        " k=" + (rows.column_optional_int64(2) ? std::to_string(rows.column_int64(2)) : "-") + " " +
        rows.column_optional_text(3).value_or("-") + ">" + rows.column_text(4) + " " +
        std::to_string(rows.column_int64(5)) + " " +
        (rows.column_optional_int64(6) ? "undone" : "live"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 f=- k=7 Eski>Gün 1 5 live",
                                            "3 f=1 k=- ->Başlık 6 undone"}));
  // A row may name a file or a collection but not both. File 1 and collection 7 exist, so a
  // missing parent is not what refuses it.
  EXPECT_FALSE(db().exec("INSERT INTO eylemler (grup, tur, file_id, koleksiyon_id, created_at) "
                         "VALUES (5, 'x', 1, 7, 1)")
                   .has_value());
}

// The table is rebuilt with new columns. Ids, read marks and keys must carry over, and existing
// rows get a repeat count of 1 and the level 'bilgi'.
TEST_F(MigrationStepsTest, Step42KeepsNotificationsAndNeverReusesIds) {
  at(41);
  must(
      db().exec("INSERT INTO bildirimler (id, an, anahtar, okundu) VALUES (3, 10, 'k.a', 1), "
                "(5, 11, 'k.b', 0);"));
  step(42);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bildirimler WHERE tekrar = 1"), 2);
  EXPECT_EQ(
      text_of("SELECT anahtar || ':' || okundu || ':' || seviye FROM bildirimler WHERE id = 3"),
      "k.a:1:bilgi");
  // Row 3 is now the highest one left, so an ordinary rowid would continue with 4. Getting 6 shows
  // that the table remembers 5 as used, although that row was written before the rebuild.
  must(db().exec("DELETE FROM bildirimler WHERE id = 5"));
  must(db().exec("INSERT INTO bildirimler (an, anahtar) VALUES (12, 'k.c')"));
  EXPECT_EQ(db().last_insert_rowid(), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                  "('idx_bildirim_an', 'bildirim_kaynaklari', 'bildirimler_v41')"),
            2);
}

// A quarter of 60000 ms is 15000 ms. The cover at 10000 is dropped, while the one at exactly 15000
// stays. File 3 is as early as file 1 but has an atlas and is spared, and files 4 and 5 have no
// usable duration to take a quarter of.
TEST_F(MigrationStepsTest, Step43DropsCoversTakenInTheFirstQuarter) {
  at(42);
  must(db().exec(
      "INSERT INTO files (id, path, file_name, size, created_at, duration_ms, thumb_path, thumb_ms,"
      " atlas_path) VALUES"
      " (1, '/a', 'a', 1, 1, 60000, '/t/a.jpg', 10000, NULL),"
      " (2, '/b', 'b', 1, 1, 60000, '/t/b.jpg', 15000, NULL),"
      " (3, '/c', 'c', 1, 1, 60000, '/t/c.jpg', 10000, '/atlas/c.jpg'),"
      " (4, '/d', 'd', 1, 1, 0, '/t/d.jpg', 0, NULL),"
      " (5, '/e', 'e', 1, 1, NULL, '/t/e.jpg', 0, NULL);"));
  step(43);
  Statement rows = must(db().prepare("SELECT id, thumb_path IS NULL, thumb_ms IS NULL FROM files"));
  // Holds two flags for each file, 1 where the cover's path or time is NULL. Both must be cleared
  // together or not at all.
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> dropped;
  while (must(rows.step()))
    dropped[rows.column_int64(0)] = {rows.column_int64(1), rows.column_int64(2)};
  EXPECT_EQ(dropped[1], std::make_pair(std::int64_t{1}, std::int64_t{1}));
  for (std::int64_t kept : {2, 3, 4, 5}) {
    EXPECT_EQ(dropped[kept], std::make_pair(std::int64_t{0}, std::int64_t{0})) << kept;
  }
}

// Identities are cleared here for sizes from 1048577 to 2097152, that is above one mebibyte and up
// to two. Both limits are tested from both sides, and the small file of 10 bytes keeps its
// identity.
TEST_F(MigrationStepsTest, Step46RecomputesIdentitiesJustOverOneMebibyte) {
  at(45);
  const std::vector<std::pair<std::int64_t, bool>> rows = {
      {1048576, true}, {1048577, false}, {2097152, false}, {2097153, true}, {10, true}};
  for (const auto& [size, keeps] : rows) {
    // The size doubles as the path and as the key for the later lookup, so sizes in the list must
    // be distinct.
    must(
        db().execute("INSERT INTO files (path, file_name, size, created_at, content_id) "
                     "VALUES (?1, 'f', ?2, 1, 'abcdef0123456789')",
                     "/" + std::to_string(size), size));
  }
  step(46);
  for (const auto& [size, keeps] : rows) {
    EXPECT_EQ(
        must(db().query_int64("SELECT content_id IS NOT NULL FROM files WHERE size = ?1", size)),
        keeps ? 1 : 0)
        << size;
  }
}

// Seconds since 1970 of a UTC calendar time.
std::int64_t utc_seconds(int y, int mo, int d, int h, int mi, int s) {
  // The tm structure counts years from 1900 and months from 0, so March 2024 is stored as 124 and
  // 2.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC. mktime would apply the time zone that the Step50 test sets and
  // move the expected value by three hours.
  return static_cast<std::int64_t>(::timegm(&tm));
}

// The expected values show when a name wins over a stored time: with nothing stored, or with a
// stored time 20 hours later. Times 10 or 14 hours later or 5 hours earlier stay.
TEST_F(MigrationStepsTest, Step50ReadsCaptureTimesFromNamesInLocalTime) {
  // Local time three hours east of UTC, all year round.
  ::setenv("TZ", "XST-3", 1);
  ::tzset();
  at(49);
  // The name says 14:25:30 in local time, which is 11:25:30 in UTC.
  const std::int64_t t = utc_seconds(2024, 3, 15, 14 - 3, 25, 30);
  struct Row {
    std::string name;
    std::optional<std::int64_t> captured, expected;
  };
  // A name whose date cannot be read changes nothing: month 13 or a letter among the digits leaves
  // NULL as NULL and 123 as 123.
  const std::vector<Row> rows = {
      {"A001_20240315_142530.mov", std::nullopt, t},
      {"A001_20240315_142530_a.mov", t + 20 * 3600, t},
      {"A001_20240315_142530_b.mov", t + 10 * 3600, t + 10 * 3600},
      {"A001_20240315_142530_c.mov", t + 14 * 3600, t + 14 * 3600},
      {"A001_20240315_142530_d.mov", t - 5 * 3600, t - 5 * 3600},
      {"clip_2024x315_142530.mov", std::nullopt, std::nullopt},
      {"clip_20241315_100000.mov", std::nullopt, std::nullopt},
      {"clip_20241315_100000_x.mov", 123, 123},
      {"x_20a_20240315_142530.mov", std::nullopt, std::nullopt},  // the first "_20" decides
      {"plain.mov", 77, 77},
  };
  for (const auto& row : rows) {
    must(
        db().execute("INSERT INTO files (path, file_name, size, created_at, captured_at) "
                     "VALUES (?1, ?2, 1, 1, ?3)",
                     "/" + row.name, row.name, row.captured));
  }
  step(50);
  // Looks rows up by file name, so the names in the list must differ; the suffixes _a to _d see to
  // that.
  for (const auto& row : rows) {
    Statement read = must(db().prepare("SELECT captured_at FROM files WHERE file_name = ?1"));
    must(read.bind(1, row.name));
    ASSERT_TRUE(must(read.step()));
    EXPECT_EQ(read.column_optional_int64(0), row.expected) << row.name;
  }
  ::unsetenv("TZ");
  ::tzset();
}

// A sharpness of 99.5 is cleared together with its dhash, while 100.0 is kept with its own. File 3
// has a dhash without any sharpness and loses it too. A proxy stays if its name ends in -v2.mp4,
// in upper or lower case, and the -v1 one is dropped.
TEST_F(MigrationStepsTest, Step51And54ClearWeakMeasuresAndOldProxies) {
  at(50);
  must(db().exec(
      "INSERT INTO files (id, path, file_name, size, created_at, sharpness, dhash, proxy_path) "
      "VALUES (1, '/a', 'a', 1, 1, 99.5, 5, '/p/a-v2.mp4'),"
      " (2, '/b', 'b', 1, 1, 100.0, 6, '/p/b-V2.MP4'),"
      " (3, '/c', 'c', 1, 1, NULL, 7, '/p/c-v1.mp4'),"
      " (4, '/d', 'd', 1, 1, NULL, NULL, NULL);"));
  step(51);
  // Steps 52 and 53 have to run in between, since a step expects the layout the one before it
  // leaves.
  must(run_schema_steps(db(), 52, 54, {}));
  // The inner SELECT fixes the order in which group_concat sees the rows; the dashes stand for
  // NULL.
  EXPECT_EQ(text_of("SELECT group_concat(id || ':' || COALESCE(sharpness, '-') || ':' || "
                    "COALESCE(dhash, '-') || ':' || COALESCE(proxy_path, '-'), ' ') FROM "
                    "(SELECT * FROM files ORDER BY id)"),
            "1:-:-:/p/a-v2.mp4 2:100.0:6:/p/b-V2.MP4 3:-:-:- 4:-:-:-");
}

// The history table is filled once from decisions, collections and exports, and from then on by
// triggers.
TEST_F(MigrationStepsTest, Step56FillsTheHistoryFromWhatExists) {
  at(55);
  // Some rows point at nothing: decision 2 and one collection item name file 9, another item names
  // collection 6, and one export item names export 4. These leave no history. File 42 is gone as
  // well, but its export is kept, since the export itself took place.
  exec_without_foreign_keys(
      "INSERT INTO files (id, path, file_name, size, created_at, content_id) VALUES "
      "(1, '/a', 'a', 1, 1, 'c1'), (2, '/b', 'b', 1, 1, NULL);"
      "INSERT INTO decisions (id, file_id, kind, value, created_at) VALUES "
      "(1, 1, 'state', 'keep', 100), (2, 9, 'state', 'reject', 101), (3, 2, 'rating', '4', 102);"
      "INSERT INTO collections (id, name, created_at) VALUES (5, 'Seçki', 50);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (5, 1), (6, 2), (5, 9);"
      "INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (3, '/out', 'copy', 200, 2);"
      "INSERT INTO export_items (export_id, file_id, old_path, new_path) VALUES "
      "(3, 1, '/a', '/out/a'), (3, 42, '/z', '/out/z'), (4, 2, '/b', '/out/b');");
  step(56);
  Statement rows = must(db().prepare(
      "SELECT COALESCE(content_id, '-'), COALESCE(file_id, '-'), tur, COALESCE(alt, '-'), "
      "deger, zaman FROM gecmis ORDER BY id"));
  std::vector<std::string> seen;
  while (must(rows.step())) {
    std::string line;
    for (int c = 0; c < 6; ++c) line += (c ? " " : "") + rows.column_text(c);
    seen.push_back(line);
  }
  // Entries come by source: decisions, then collections, then exports. A collection item has no
  // time of its own here, so the collection's creation time, 50, stands in for it. File 42 has no
  // content id left to copy and shows a dash.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "c1 1 karar state keep 100",
                      "- 2 karar rating 4 102",
                      "c1 1 klasor - Seçki 50",
                      "c1 1 aktarim copy /out/a 200",
                      "- 42 aktarim copy /out/z 200",
                  }));
  // From now on the triggers write the history.
  must(
      db().exec("INSERT INTO decisions (file_id, kind, value, created_at) VALUES "
                "(2, 'state', 'maybe', 300)"));
  EXPECT_EQ(text_of("SELECT deger || '@' || zaman FROM gecmis ORDER BY id DESC LIMIT 1"),
            "maybe@300");
}

// Folder events had only the collection's name. The step adds its id in alt, so that a later
// rename does not break the link.
TEST_F(MigrationStepsTest, Step57NamesTheCollectionOfEarlierFolderEvents) {
  at(56);
  // 'PLAJ' finds collection 'Plaj' without regard to case and gets id 4. No collection is called
  // 'Dağ', so that row stays without one. The third row has a matching value but is a decision,
  // and its alt must remain 'state'.
  must(db().exec(
      "INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '/a', 'a', 1, 1);"
      "INSERT INTO collections (id, name, created_at) VALUES (4, 'Plaj', 1);"
      "INSERT INTO gecmis (file_id, tur, alt, deger, zaman) VALUES "
      "(1, 'klasor', NULL, 'PLAJ', 1), (1, 'klasor', NULL, 'Dağ', 2), (1, 'karar', 'state', "
      "'Plaj', 3);"));
  step(57);
  EXPECT_EQ(text_of("SELECT group_concat(COALESCE(alt, '-'), ',') FROM "
                    "(SELECT alt FROM gecmis ORDER BY id)"),
            "4,-,state");
  must(
      db().exec("INSERT INTO collection_items (collection_id, file_id) VALUES (4, 1);"
                "DELETE FROM collection_items;"));
  // Ids above 3 are the events the triggers wrote just now: one for entering the collection, one
  // for leaving it, both with the collection's id.
  EXPECT_EQ(text_of("SELECT group_concat(tur || ':' || alt || ':' || deger, ',') FROM "
                    "(SELECT * FROM gecmis WHERE id > 3 ORDER BY id)"),
            "klasor:4:Plaj,klasor_cikis:4:Plaj");
}

// The edit project tables come with step 58 and are gone again by version 90, along with their
// settings and history. A catalogue from version 57 has to pass through both.
TEST_F(MigrationStepsTest, Version57PassesStepsWithoutAnyEditProjectTable) {
  at(57);
  must(db().exec(
      "INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '/a', 'a', 1, 1);"
      "INSERT INTO settings (key, value) VALUES ('link.dizgi_adlari', '[]'), "
      "('link.dizgi_izleri', '[]'), ('ui.tema', 'acik');"));
  step(58);
  // Recording that a clip is used in a project must write one 'kurgu' event, so there is something
  // for the later steps to clear away.
  must(
      db().exec("INSERT INTO link_kurgular (yol, ad, bicim, okundu) VALUES ('/p.fcpxml', 'Kurgu', "
                "'fcpxml', 9);"
                "INSERT INTO link_kullanim (kurgu_id, file_id, content_id, bas_ms, son_ms) VALUES "
                "(1, 1, NULL, 0, 10);"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM gecmis WHERE tur = 'kurgu'"), 1);
  migrate_to_90();
  // An underscore matches any character in LIKE, hence the escapes. The camera tables share the
  // prefix but belong to step 60 and are left out of the count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'link\\_%' ESCAPE '\\' "
                  "AND name NOT LIKE 'link\\_kamera\\_%' ESCAPE '\\'"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                  "('link_kurgular', 'link_kullanim', 'link_notlar', 'gecmis_kurgu')"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM gecmis WHERE tur = 'kurgu'"), 0);
  EXPECT_EQ(text_of("SELECT group_concat(key) FROM settings"), "ui.tema");
}

// A marker is removed when it is a point, is not the whole-file row and carries one of the known
// titles in any of the listed languages. Of the nine rows, those at 0, 1000 and 3000 remain, the
// last because its title is the user's own.
TEST_F(MigrationStepsTest, Step60RemovesCameraMarkersStoredAsPoints) {
  at(59);
  must(db().exec(
      "INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '/a', 'a', 1, 1);"
      "INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file, title) VALUES "
      "(1, 0, NULL, 1, 'Camera marker'),"  // the whole-file row stays whatever its title
      "(1, 500, 500, 0, 'Kamera işareti'), (1, 600, 600, 0, 'カメラの目印'),"
      "(1, 700, 700, 0, '카메라 표시'), (1, 800, 800, 0, 'Repère caméra'),"
      "(1, 900, 900, 0, 'Kamera-Marker'), (1, 950, 950, 0, 'Camera marker'),"
      "(1, 1000, 2000, 0, 'Camera marker'),"  // a range, not a point
      "(1, 3000, 3000, 0, 'Benim işaretim');"
      "INSERT INTO settings (key, value) VALUES ('plugin.link.kamera_isaret_son_id', '12');"));
  step(60);
  EXPECT_EQ(
      text_of("SELECT group_concat(start_ms) FROM (SELECT start_ms FROM clips ORDER BY start_ms)"),
      "0,1000,3000");
  // The setting that sabotage_step_60 guards in the engine tests is deleted here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 0);
  // Marks now have a table of their own. A second insert for the same file and time is refused.
  must(db().exec("INSERT INTO link_kamera_isaretleri VALUES (1, 500, 'sony')"));
  EXPECT_FALSE(
      db().exec("INSERT INTO link_kamera_isaretleri VALUES (1, 500, 'canon')").has_value());
}

// The last extension decides, in upper or lower case: 'clip.lrv.mov' is a film and stays. The step
// also clears loudness values of -98 and below, together with their peaks, while -97.5 is kept.
TEST_F(MigrationStepsTest, Step62SendsSidecarFilesOutOfTheLibrary) {
  at(61);
  must(db().exec(
      "INSERT INTO files (id, path, file_name, size, created_at, deleted_at, audio_db, audio_peak)"
      " VALUES (1, '/1', 'Clip_0001.LRV', 1, 1, NULL, -20, -1),"
      " (2, '/2', 'clip.lrv.mov', 1, 1, NULL, -99, -90),"
      " (3, '/3', 'GOPR0001.THM', 1, 1, NULL, -98, -90),"
      " (4, '/4', 'x.glv', 1, 1, 55, NULL, NULL),"
      " (5, '/5', 'a.mov', 1, 1, NULL, -97.5, -3);"));
  // The step stamps the current time, so the test takes the clock before and after and expects a
  // value between the two.
  const auto before = std::time(nullptr);
  step(62);
  const auto after = std::time(nullptr);
  // Gives nullopt for a file that was not removed, because int_of reads NULL that way.
  auto deleted = [&](int id) {
    return int_of("SELECT deleted_at FROM files WHERE id = " + std::to_string(id));
  };
  ASSERT_TRUE(deleted(1).has_value());
  EXPECT_GE(*deleted(1), before);
  EXPECT_LE(*deleted(1), after);
  EXPECT_EQ(deleted(2), std::nullopt);
  EXPECT_TRUE(deleted(3).has_value());
  EXPECT_EQ(deleted(4), 55);  // already removed: its time stays
  EXPECT_EQ(deleted(5), std::nullopt);
  EXPECT_EQ(text_of("SELECT group_concat(id || ':' || COALESCE(audio_db, '-') || ':' || "
                    "COALESCE(audio_peak, '-')) FROM (SELECT * FROM files ORDER BY id)"),
            "1:-20.0:-1.0,2:-:-,3:-:-,4:-:-,5:-97.5:-3.0");
}

// Levels of -40 and exactly -32.0 are cleared for a new measurement, while -31.9 is loud enough to
// stay. -98 stays as well, so the range has a lower end too.
TEST_F(MigrationStepsTest, Step65MeasuresQuietClipsAgain) {
  at(64);
  must(db().exec(
      "INSERT INTO files (id, path, file_name, size, created_at, audio_db, audio_peak) VALUES "
      "(1, '/1', '1', 1, 1, -40, -10), (2, '/2', '2', 1, 1, -32.0, -10),"
      " (3, '/3', '3', 1, 1, -31.9, -10), (4, '/4', '4', 1, 1, -98, -10);"));
  // ses_izi is one of the ensured tables, so the test creates it itself instead of relying on the
  // numbered steps.
  must(ensure_audio_trace_table(db()));
  must(
      db().exec("INSERT INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, olaylar) "
                "SELECT id, 1, 1000, audio_db, audio_peak, x'00', '[]' FROM files;"));
  step(65);
  EXPECT_EQ(text_of("SELECT group_concat(id) FROM (SELECT id FROM files WHERE audio_db IS NULL "
                    "AND audio_peak IS NULL ORDER BY id)"),
            "1,2");
  // The traces of files 1 and 2 must go with their levels, or an old trace would remain beside a
  // cleared measurement.
  EXPECT_EQ(text_of("SELECT group_concat(file_id) FROM (SELECT file_id FROM ses_izi ORDER BY 1)"),
            "3,4");
}

// The verdict and its reason are cleared together, so the file counts as not yet judged. A damaged
// file keeps both.
TEST_F(MigrationStepsTest, Step66JudgesUnsupportedCodecPreviewsAgain) {
  at(65);
  must(
      db().exec("INSERT INTO files (id, path, file_name, size, created_at, yetenek_onizleme, "
                "yetenek_onizleme_neden) VALUES (1, '/1', '1', 1, 1, 0, 'kodek_desteklenmiyor'),"
                " (2, '/2', '2', 1, 1, 0, 'dosya_bozuk');"));
  step(66);
  EXPECT_EQ(
      text_of("SELECT group_concat(id || ':' || COALESCE(yetenek_onizleme, '-') || ':' || "
              "COALESCE(yetenek_onizleme_neden, '-')) FROM (SELECT * FROM files ORDER BY id)"),
      "1:-:-,2:0:dosya_bozuk");
}

// Stands in for the gazetteer with one rule: a latitude strictly between 40 and 42 is İstanbul,
// whatever the longitude. Missing coordinates and the point 0, 0 have no name.
class FixedPlaces : public PlaceNames {
 public:
  std::optional<std::string> place_for_coordinates(std::optional<double> lat,
                                                   std::optional<double> lon) const override {
    if (!lat || !lon || (*lat == 0 && *lon == 0)) return std::nullopt;
    if (*lat > 40 && *lat < 42) return "İstanbul, Türkiye";
    return std::nullopt;
  }
};

// File 3 is marked as deleted and is named all the same. File 2 has a position but no place near
// it, and file 4 has no position.
TEST_F(MigrationStepsTest, Steps73And82NamePlacesThroughTheGazetteer) {
  at(72);
  must(db().exec(
      "INSERT INTO files (id, path, file_name, size, created_at, lat, lon, deleted_at) VALUES "
      "(1, '/1', '1', 1, 1, 41.0, 29.0, NULL), (2, '/2', '2', 1, 1, 10.0, 10.0, NULL),"
      " (3, '/3', '3', 1, 1, 41.1, 29.1, 99), (4, '/4', '4', 1, 1, NULL, NULL, NULL);"));
  const FixedPlaces places;
  step(73, {&places});
  auto places_now = [&] {
    return text_of(
        "SELECT group_concat(id || '=' || COALESCE(yer, '-'), ';') FROM "
        "(SELECT * FROM files ORDER BY id)");
  };
  EXPECT_EQ(places_now(), "1=İstanbul, Türkiye;2=-;3=İstanbul, Türkiye;4=-");
  // These steps run without a gazetteer, as nothing in the test depends on names being looked up
  // in between.
  must(run_schema_steps(db(), 74, 81, {}));
  // An outdated name on a file the gazetteer cannot place. Step 82 must clear it, not just fill in
  // empty names.
  must(db().exec("UPDATE files SET yer = 'eski' WHERE id = 2"));
  step(82, {&places});
  EXPECT_EQ(places_now(), "1=İstanbul, Türkiye;2=-;3=İstanbul, Türkiye;4=-");
}

// Without a gazetteer every lookup would come back empty. Step 82 must then leave names alone
// instead of wiping them.
TEST_F(MigrationStepsTest, WithoutAGazetteerPlaceNamesStayAsTheyAre) {
  at(81);
  must(
      db().exec("INSERT INTO files (id, path, file_name, size, created_at, lat, lon, yer) "
                "VALUES (1, '/1', '1', 1, 1, 41.0, 29.0, 'İstanbul, Türkiye');"));
  step(82);
  EXPECT_EQ(text_of("SELECT yer FROM files"), "İstanbul, Türkiye");
}

// Both coordinates must be zero to count as missing. File 2 lies on the equator at longitude 5, a
// real position, and keeps its name.
TEST_F(MigrationStepsTest, Step84TreatsZeroZeroAsNoPosition) {
  at(83);
  must(
      db().exec("INSERT INTO files (id, path, file_name, size, created_at, lat, lon, yer) VALUES "
                "(1, '/1', '1', 1, 1, 0, 0, 'Okyanus'), (2, '/2', '2', 1, 1, 0, 5, 'Bir yer');"));
  step(84);
  EXPECT_EQ(text_of("SELECT group_concat(id || ':' || COALESCE(lat, '-') || ':' || COALESCE(yer, "
                    "'-')) FROM (SELECT * FROM files ORDER BY id)"),
            "1:-:-,2:0.0:Bir yer");
}

// Step 88 turns the shelf setting, a JSON list of collection ids, into a slot number on each
// collection it names.
class Step88Test : public MigrationStepsTest {
 protected:
  // Makes collections with ids 1 to n, stores the shelf text as given, runs the step and checks
  // that the old setting is gone.
  void with_collections(int n, std::optional<std::string> shelf) {
    at(87);
    for (int id = 1; id <= n; ++id) {
      must(db().execute("INSERT INTO collections (id, name, created_at) VALUES (?1, ?2, 1)", id,
                        "K" + std::to_string(id)));
    }
    if (shelf) {
      must(db().execute("INSERT INTO settings (key, value) VALUES ('ui.klasorRafi', ?1)", *shelf));
    }
    step(88);
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'ui.klasorRafi'"), 0);
  }
  // Lists "id:slot" in id order and leaves out collections without a slot. With none placed
  // group_concat gives NULL, which becomes an empty string.
  std::string slots() {
    return text_of(
               "SELECT group_concat(id || ':' || yuva, ' ') FROM "
               "(SELECT * FROM collections WHERE yuva IS NOT NULL ORDER BY id)")
        .value_or("");
  }
};

// The position counts, not the number of valid entries: "x" names nothing but still uses up slot
// 2, so 3 lands in slot 3.
TEST_F(Step88Test, ShelfArrayNamesCollectionsByPosition) {
  with_collections(8, R"( [7, "x", 3] )");
  EXPECT_EQ(slots(), "3:3 7:1");
}

TEST_F(Step88Test, ShelfElementsThatNameNothingOrTwice) {
  // 11 and 10 stand eighth and ninth in the list and get exactly those slots; the entries skipped
  // before them do not move them forward.
  with_collections(12, "[2.9, null, 2, 99, true, -4, [5], 11, 10, 12]");
  // 2.9 names 2 (slot 1); the second 2 finds it placed; 99 and -4 do not
  // exist; true and [5] name nothing; the tenth element is past the shelf.
  EXPECT_EQ(slots(), "2:1 10:9 11:8");
}

// An unreadable shelf is treated like a missing one. Nine slots exist, so collections 10 and 11 go
// without.
TEST_F(Step88Test, NotJsonGivesTheFirstNineByIdTheirRank) {
  with_collections(11, "yedi, üç");
  EXPECT_EQ(slots(), "1:1 2:2 3:3 4:4 5:5 6:6 7:7 8:8 9:9");
}

// Reading just the valid beginning would give "2:1". The result shows that the whole text must be
// JSON before any of it is used.
TEST_F(Step88Test, TrailingTextOrAnObjectIsNotAnArray) {
  with_collections(2, "[2] ve fazlası");
  EXPECT_EQ(slots(), "1:1 2:2");
}

// Slots follow the rank by id, not the id itself: 5 is first and 9 second.
TEST_F(Step88Test, MissingShelfFillsInIdOrder) {
  at(87);
  must(
      db().exec("INSERT INTO collections (id, name, created_at) VALUES (5, 'a', 1), (9, 'b', 1);"));
  step(88);
  EXPECT_EQ(slots(), "5:1 9:2");
  // The table itself now keeps the rules: slot 10 is out of range, and slot 1 already belongs to
  // collection 5.
  EXPECT_FALSE(db().exec("UPDATE collections SET yuva = 10 WHERE id = 5").has_value());
  EXPECT_FALSE(db().exec("UPDATE collections SET yuva = 1 WHERE id = 9").has_value());
}

// A trash record whose two paths are equal was written before the file was moved. File 1 is shown
// again, file 2 really is in the trash and stays hidden, and file 3 was not hidden, so it just
// loses its record. Hence one clip and two records in the log line.
TEST_F(MigrationStepsTest, Step89BringsBackClipsOfHalfWrittenTrashRecords) {
  at(88);
  must(
      db().exec("INSERT INTO files (id, path, file_name, size, created_at, deleted_at) VALUES "
                "(1, '/1', '1', 1, 1, 50), (2, '/2', '2', 1, 1, 60), (3, '/3', '3', 1, 1, NULL);"
                "INSERT INTO trashed (file_id, original_path, trash_path, size, trashed_at) VALUES "
                "(1, '/1', '/1', 1, 50), (2, '/2', '/Trash/2', 1, 60), (3, '/3', '/3', 1, 70);"));
  step(89);
  EXPECT_EQ(text_of("SELECT group_concat(id || ':' || COALESCE(deleted_at, '-')) FROM "
                    "(SELECT * FROM files ORDER BY id)"),
            "1:-,2:60,3:-");
  EXPECT_EQ(count("SELECT COUNT(*) FROM trashed"), 1);
  const auto lines = log_lines("bilgi");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(
      "göç v89: 1 gizlenmiş klip Reddedilenler'e döndü, 2 yarım defter satırı silindi"))
      << lines[0];
}

// The paths differ, so the record is complete and nothing needs reporting.
TEST_F(MigrationStepsTest, Step89IsSilentWithoutHalfWrittenRecords) {
  at(88);
  must(
      db().exec("INSERT INTO files (id, path, file_name, size, created_at, deleted_at) VALUES "
                "(1, '/1', '1', 1, 1, 50);"
                "INSERT INTO trashed (file_id, original_path, trash_path, size, trashed_at) VALUES "
                "(1, '/1', '/Trash/1', 1, 50);"));
  step(89);
  EXPECT_TRUE(log_lines().empty());
}

// Columns from later steps may already exist. Those steps must skip them instead of failing on a
// duplicate, and must keep the value stored in them.
TEST_F(MigrationStepsTest, LaterStepsTolerateColumnsThatAreAlreadyThere) {
  at(62);
  must(
      db().exec("ALTER TABLE files ADD COLUMN yer TEXT;"
                "ALTER TABLE files ADD COLUMN cekim_saat_dilimi INTEGER;"
                "ALTER TABLE export_items ADD COLUMN klasorler TEXT;"
                "INSERT INTO files (id, path, file_name, size, created_at, yer) VALUES "
                "(1, '/1', '1', 1, 1, 'Bir yer');"));
  migrate_to_90();
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('files')"), 63);
  EXPECT_EQ(text_of("SELECT yer FROM files"), "Bir yer");
  EXPECT_EQ(count("SELECT quicktime_tarihi_okundu FROM files"), 0);
}

// Table, column and type names cannot be bound as parameters and end up in the statement's text,
// so the function must refuse whatever is not a plain known word.
TEST_F(MigrationStepsTest, ColumnAdditionsTakeOnlyTheStepsOwnWords) {
  using migration_steps_detail::add_column_if_missing;
  at(90);
  must(add_column_if_missing(db(), "files", "yer", "TEXT"));  // already there: nothing to do
  must(add_column_if_missing(db(), "settings", "extra_note", "TEXT"));
  EXPECT_TRUE(must(table_has_column(db(), "settings", "extra_note")));
  EXPECT_FALSE(add_column_if_missing(db(), "files", "x; DROP TABLE files", "TEXT").has_value());
  EXPECT_FALSE(
      add_column_if_missing(db(), "files", "x", "TEXT); DROP TABLE files; --").has_value());
  // SQLite itself would accept 'Files' for files, so the refusal shows that the names are compared
  // exactly.
  EXPECT_FALSE(add_column_if_missing(db(), "Files", "x", "TEXT").has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'files'"), 1);
}

// Builds the expected layout once from an empty catalogue, then starts from each version in turn.
// A step that works only on the layout of its direct predecessor, or that forgets an index, shows
// up as a difference.
TEST_F(MigrationStepsTest, EveryOldVersionReachesTheSameLayout) {
  Connection reference = testing::open_memory_catalogue();
  ASSERT_TRUE(migrate_catalogue(reference, PreMigrationBackup::NotWanted).has_value());
  // Describes a catalogue as text: the names of tables, indexes and triggers, then the columns of
  // each table with type, NOT NULL, default and key. Ordering by cid makes a different column
  // order count as a difference. Names starting with sqlite_ belong to SQLite and are left out of
  // the first list.
  auto layout = [](Connection& db) {
    std::string out;
    Statement tables = must(
        db.prepare("SELECT name FROM sqlite_master WHERE type IN ('table', 'index', 'trigger') "
                   "AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    while (must(tables.step())) out += tables.column_text(0) + "\n";
    Statement columns = must(
        db.prepare("SELECT m.name, p.name, p.type, p.\"notnull\", COALESCE(p.dflt_value, ''), p.pk "
                   "FROM sqlite_master m JOIN pragma_table_info(m.name) p WHERE m.type = 'table' "
                   "ORDER BY m.name, p.cid"));
    while (must(columns.step())) {
      for (int c = 0; c < 6; ++c) out += columns.column_text(c) + " ";
      out += "\n";
    }
    return out;
  };
  const std::string expected = layout(reference);
  // Both ends are included, which makes 91 runs: 0 has every step ahead of it, and 90 has none
  // left but still gets its ensured tables.
  for (std::int64_t version = 0; version <= kSchemaStepCount; ++version) {
    Connection db = testing::open_memory_catalogue();
    testing::build_catalogue_at(db, version);
    auto result = migrate_catalogue(db, PreMigrationBackup::NotWanted);
    ASSERT_TRUE(result.has_value()) << version << ": " << migration_error_text(result.error());
    EXPECT_EQ(must(db.user_version()), 90);
    EXPECT_EQ(layout(db), expected) << "from version " << version;
  }
}

}  // namespace
}  // namespace corvak::db
