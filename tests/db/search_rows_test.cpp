// What each live file puts into the full-text index, refreshing given files
// and the reindex that writes only what differs.
#include "db/search_rows.h"

#include <gtest/gtest.h>

#include "db/catalogue_fixture.h"
#include "db/file_rows.h"
#include "db/migration.h"

namespace corvak::db {
namespace {

using testing::must;

class SearchRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate_catalogue(db, PreMigrationBackup::NotWanted)); }
  std::int64_t add_file(std::string name) {
    must(db.execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, ?2, 1, 1, 1)",
        "/m/" + name, name));
    // The rowid belongs to the connection's latest insert, so it is read before anything else is
    // written.
    return db.last_insert_rowid();
  }
  // EXPECT is used because ASSERT cannot return from a function with a result. An empty answer
  // falls back to a blank SearchTexts, so the test fails without reading past the end.
  SearchTexts texts_of(std::int64_t id) {
    const std::int64_t ids[] = {id};
    auto all = must(collect_search_texts(db, ids));
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? SearchTexts{} : all[0];
  }
  std::int64_t rows() { return must(db.query_int64("SELECT count(*) FROM search_fts")); }
  // Built with the fixture and therefore ready before SetUp migrates it. Each test starts from its
  // own empty catalogue.
  Connection db = testing::open_memory_catalogue();
};

TEST_F(SearchRowsTest, RawTextsOfAFile) {
  const std::int64_t bare = add_file("a.mov");
  // A missing value still leaves its separating space in core, so the trailing spaces are part of
  // the expected text.
  EXPECT_EQ(texts_of(bare), (SearchTexts{bare, "a.mov       ", "", "", std::nullopt}));

  const std::int64_t rich = add_file("b.mov");
  must(db.execute("UPDATE files SET title = 'Title', camera_raw = 'CAM' WHERE id = ?1", rich));
  // The key 'cam' is matched to the file's 'CAM' without regard to case, and core then holds the
  // display name instead of the raw one.
  must(db.exec("INSERT INTO cameras (raw_key, display_name) VALUES ('cam', 'Red One')"));
  must(
      db.execute("INSERT INTO moments (file_id, start_ms, kind, text, model) VALUES "
                 "(?1, 2000, 'transcript', 'b', 'tr'), (?1, 1000, 'transcript', 'a', 'en'), "
                 "(?1, 0, 'ocr', 'SIGN', NULL), (?1, 0, 'scene', 'beach', NULL)",
                 rich));
  must(
      db.execute("INSERT INTO clips (file_id, start_ms, is_whole_file, title, note) VALUES "
                 "(?1, 0, 0, NULL, 'only note'), (?1, 0, 1, 'whole title', 'whole note')",
                 rich));
  const SearchTexts t = texts_of(rich);
  // Of the two clips only the partial one adds to core. Its NULL title does not swallow the note,
  // and the whole-file clip's title and note stay out.
  EXPECT_EQ(t.core, "b.mov Title    Red One beach  only note");
  // Speech follows start_ms and not insertion: 'a' at 1000 comes before 'b' at 2000, though 'b'
  // was inserted first.
  EXPECT_EQ(t.speech, "a b");
  EXPECT_EQ(t.ocr, "SIGN");
  EXPECT_EQ(t.transcript_model, "tr");  // the transcript line with the lowest id
}

TEST_F(SearchRowsTest, RefreshWritesRowsOfLiveFilesOnly) {
  const std::int64_t a = add_file("a.mov");
  const std::int64_t b = add_file("b.mov");
  // An empty list means no files, not all of them.
  EXPECT_EQ(must(refresh_search_rows(db, {})), 0);
  const std::int64_t both[] = {a, b};
  EXPECT_EQ(must(refresh_search_rows(db, both)), 2);
  must(db.execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", b));
  const std::int64_t only_b[] = {b};
  // Nothing is written for the deleted file, yet its old row is removed: of the two rows only a's
  // is left.
  EXPECT_EQ(must(refresh_search_rows(db, only_b)), 0);
  EXPECT_EQ(rows(), 1);
}

TEST_F(SearchRowsTest, ReindexWritesOnlyWhatDiffers) {
  const std::int64_t a = add_file("a.mov");
  const std::int64_t b = add_file("b.mov");
  const std::int64_t gone = add_file("gone.mov");
  const std::int64_t all[] = {a, b, gone};
  must(refresh_search_rows(db, all));
  // The index accepts a second row for the same file, so duplicates have to be cleared by the
  // reindex itself.
  must(db.execute(
      "INSERT INTO search_fts (core, speech, ocr, file_id) VALUES ('stale', '', '', ?1)", a));
  must(db.execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", gone));
  EXPECT_EQ(must(reindex_search_texts(db)), 2);  // a's two rows become one; gone's go
  EXPECT_EQ(rows(), 2);
  // A second run finds nothing to change, which shows that the first one left the rows exactly as
  // it would write them.
  EXPECT_EQ(must(reindex_search_texts(db)), 0);
}

TEST_F(SearchRowsTest, RenameMovesTheRowAndItsIndexTogether) {
  const std::int64_t a = add_file("a.mov");
  const std::int64_t b = add_file("b.mov");
  // add_file writes no index row, so the match below can only come from the rename.
  must(rename_file_path(db, a, "/m/sunset.mov", "sunset.mov"));
  EXPECT_EQ(must(db.query_int64("SELECT count(*) FROM search_fts WHERE search_fts MATCH 'sunset'")),
            1);
  // The refused rename must leave a at its earlier path and no transaction open.
  EXPECT_FALSE(rename_file_path(db, a, "/m/b.mov", "b.mov"));  // b's path
  EXPECT_EQ(must(db.query_optional_text("SELECT path FROM files WHERE id = ?1", a)),
            "/m/sunset.mov");
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(must(load_file_stat_row(db, b)), (FileStatRow{"/m/b.mov", 1, 1}));
  EXPECT_TRUE(is_path_catalogued(db, "/m/b.mov"));
  EXPECT_FALSE(is_path_catalogued(db, "/m/a.mov"));
}

}  // namespace
}  // namespace corvak::db
