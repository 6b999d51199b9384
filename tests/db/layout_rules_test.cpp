// What the layout itself enforces at version 90: unique and check
// constraints, cascading deletes and the triggers that keep the history and
// drop stale measures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "catalogue_fixture.h"
#include "db/migration.h"

namespace corvak::db {
namespace {

using testing::must;

// Runs plain SQL on a fresh in-memory catalogue after migration, so what is accepted, deleted or
// recorded is decided by the tables and triggers alone. File 1 starts without a content identity
// and file 2 with 'c2', and the history tests depend on which of them they use. ok asks whether a
// statement is accepted, while must is for steps that have to work. Most history rows are written
// by triggers when a test changes another table; count and text_of then read them back.
class LayoutRulesTest : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    db_ = std::make_unique<Connection>(testing::open_memory_catalogue());
    // No backup is asked for, as an in-memory catalogue has no file of its own to copy.
    ASSERT_TRUE(migrate_catalogue(*db_, PreMigrationBackup::NotWanted).has_value());
    must(
        db().exec("INSERT INTO files (id, path, file_name, size, created_at, content_id) VALUES "
                  "(1, '/m/a.mov', 'a.mov', 10, 1, NULL), (2, '/m/b.mov', 'b.mov', 10, 1, 'c2');"));
  }
  Connection& db() { return *db_; }
  // A refused insert leaves no row behind under SQLite's default conflict handling, so later
  // checks in the same test are not disturbed by it.
  bool ok(const std::string& sql) { return db().exec(sql).has_value(); }
  std::int64_t count(const std::string& sql) { return must(db().query_int64(sql), sql); }
  std::optional<std::string> text_of(const std::string& sql) {
    return must(db().query_optional_text(sql), sql);
  }
  std::unique_ptr<Connection> db_;
};

TEST_F(LayoutRulesTest, OneWholeFileClipPerFileAndAnyNumberOfRanges) {
  // The flag is left out here and the next insert still collides, so a clip without it counts as
  // the whole file.
  EXPECT_TRUE(ok("INSERT INTO clips (file_id) VALUES (1)"));
  EXPECT_FALSE(ok("INSERT INTO clips (file_id, is_whole_file) VALUES (1, 1)"));
  // Ranges are free of the unique rule: the same range may appear twice, and 5 to 5 is accepted
  // although it is empty.
  EXPECT_TRUE(
      ok("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file) VALUES "
         "(1, 0, 10, 0), (1, 0, 10, 0), (1, 5, 5, 0)"));
  EXPECT_TRUE(ok("INSERT INTO clips (file_id) VALUES (2)"));
}

TEST_F(LayoutRulesTest, DeletingAFileCascadesButKeepsTrashAndHistory) {
  // File 1 gets a row in each table checked below, and file 2 gets none, so after the delete a
  // plain count of a whole table is enough.
  must(db().exec(
      "INSERT INTO clips (file_id) VALUES (1);"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 5);"
      "INSERT INTO tags (id, name) VALUES (1, 'plaj');"
      "INSERT INTO file_tags (file_id, tag_id) VALUES (1, 1);"
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'Seçki', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 1);"
      "INSERT INTO eylemler (grup, tur, file_id, created_at) VALUES (1, 'state', 1, 5);"
      "INSERT INTO moments (id, file_id, start_ms, kind, text) VALUES (1, 1, 0, 'ocr', 'x');"
      "INSERT INTO metin_embeddings VALUES (1, 'm', 1, x'00000000');"
      "INSERT INTO embeddings (file_id, model, dim, vec) VALUES (1, 'm', 1, x'00000000');"
      "INSERT INTO arama_gercegi (sorgu, file_id, created_at) VALUES ('q', 1, 1);"
      "INSERT INTO ham_desifre VALUES (1, 'w', '[]');"
      "INSERT INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, olaylar) "
      "  VALUES (1, 1, 1, -20, -3, x'00', '[]');"
      "INSERT INTO defolar VALUES (1, 0, 10, 'bulanik', 0.5, 'd1');"
      "INSERT INTO yuz_olcumleri VALUES (1, 0, 0, 'y1');"
      "INSERT INTO yenileme_istegi VALUES (1, 'ocr', 'n', 1);"
      "INSERT INTO cozum_hatasi (file_id, kanal, sayi) VALUES (1, 'ocr', 1);"
      "INSERT INTO yazi_cozumu (file_id, surum, istenen, yontem, yazildi) VALUES (1, 1, 'tr', 'v', "
      "1);"
      "INSERT INTO gorsel_cozumu (file_id, surum, yontem, yazildi) VALUES (1, 1, 'v', 1);"
      "INSERT INTO sense_etiket VALUES (1, 'gece');"
      "INSERT INTO sense_etiketlenen VALUES (1, 's1');"
      "INSERT INTO sense_karar_izi (file_id, anahtar, ort_marj, surum) VALUES (1, 'gece', 0.1, "
      "'s1');"
      "INSERT INTO sense_olcum VALUES (1, 'gece', 'evet', 's1', 1);"
      "INSERT INTO link_kamera_isaretleri VALUES (1, 5, 'sony');"
      "INSERT INTO link_kamera_bakilan VALUES (1, 1);"
      "INSERT INTO cekim_listeleri (id, ad, created_at) VALUES (1, 'Liste', 1);"
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 1, 'Açılış', 1);"
      "INSERT INTO trashed (file_id, original_path, trash_path, size, trashed_at) "
      "  VALUES (1, '/m/a.mov', '/Trash/a.mov', 10, 1);"));
  // Counted before the delete, so the later check can tell that no history row was lost and none
  // was added.
  const std::int64_t history = count("SELECT COUNT(*) FROM gecmis WHERE file_id = 1");
  ASSERT_EQ(history, 2);  // the decision and the folder
  must(db().exec("DELETE FROM files WHERE id = 1"));
  for (const char* table : {"clips",
                            "decisions",
                            "file_tags",
                            "collection_items",
                            "eylemler",
                            "moments",
                            "metin_embeddings",
                            "embeddings",
                            "arama_gercegi",
                            "ham_desifre",
                            "ses_izi",
                            "defolar",
                            "yuz_olcumleri",
                            "yenileme_istegi",
                            "cozum_hatasi",
                            "yazi_cozumu",
                            "gorsel_cozumu",
                            "sense_etiket",
                            "sense_etiketlenen",
                            "sense_karar_izi",
                            "sense_olcum",
                            "link_kamera_isaretleri",
                            "link_kamera_bakilan"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM trashed"), 1);
  // The slot stays in its list and only loses its file.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cekim_kutucuklari WHERE file_id IS NULL"), 1);
  // History rows outlive the file: their file_id becomes NULL instead of the row being deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM gecmis WHERE file_id IS NULL"), history);
  // The cascade also removes the file from its folder, but that must not be recorded as the user
  // taking it out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM gecmis WHERE tur = 'klasor_cikis'"), 0);
}

TEST_F(LayoutRulesTest, LeavingAFolderIsRecordedWithItsName) {
  must(
      db().exec("INSERT INTO collections (id, name, created_at) VALUES (3, 'Gün 2', 1);"
                "INSERT INTO collection_items (collection_id, file_id) VALUES (3, 2);"
                "DELETE FROM collection_items WHERE file_id = 2;"));
  // File 2 is used because it has an identity. Joining a NULL with || gives NULL, and group_concat
  // would then drop the row from the text. The folder's name is stored in the history row itself.
  EXPECT_EQ(text_of("SELECT group_concat(content_id || ':' || file_id || ':' || tur || ':' || alt "
                    "|| ':' || deger, ',') FROM (SELECT * FROM gecmis ORDER BY id)"),
            "c2:2:klasor:3:Gün 2,c2:2:klasor_cikis:3:Gün 2");
  const auto now = std::time(nullptr);
  // The time comes from the clock in seconds, so up to five seconds of difference are allowed.
  EXPECT_LE(std::llabs(count("SELECT MAX(zaman) FROM gecmis") - now), 5);
}

TEST_F(LayoutRulesTest, DeliveriesAreHistoryThatOutlivesTheirRun) {
  must(
      db().exec("INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES "
                "(1, '/out', 'move', 77, 1);"
                "INSERT INTO export_items (export_id, file_id, old_path, new_path) VALUES "
                "(1, 2, '/m/b.mov', '/out/b.mov');"));
  // The time 77 is the ran_at of the run, not the moment of the insert, and the value is the new
  // path.
  EXPECT_EQ(text_of("SELECT content_id || ':' || tur || ':' || alt || ':' || deger || ':' || zaman "
                    "FROM gecmis"),
            "c2:aktarim:move:/out/b.mov:77");
  // Deleting the run takes its items along by cascade, while the history row written for the item
  // stays.
  must(db().exec("DELETE FROM exports WHERE id = 1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM export_items"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM gecmis"), 1);
}

TEST_F(LayoutRulesTest, FirstContentIdentityIsStampedOnEarlierHistory) {
  // File 1 has no identity yet, so the decision is recorded without one. The second history row is
  // written by hand with a foreign identity, to show that stamping does not overwrite it.
  must(db().exec(
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 5);"
      "INSERT INTO gecmis (content_id, file_id, tur, zaman) VALUES ('other', 1, 'karar', 1);"
      "UPDATE files SET content_id = 'c1' WHERE id = 1;"));
  // group_concat skips NULL, so an unstamped row would leave just "other" here.
  EXPECT_EQ(text_of("SELECT group_concat(content_id) FROM (SELECT * FROM gecmis ORDER BY id)"),
            "c1,other");
  // A changed identity is carried over to the rows that had the old one, so c1 becomes c1b.
  // Clearing it afterwards leaves c1b in the history.
  must(
      db().exec("UPDATE files SET content_id = 'c1b' WHERE id = 1;"
                "UPDATE files SET content_id = NULL WHERE id = 1;"));
  EXPECT_EQ(text_of("SELECT group_concat(content_id) FROM (SELECT * FROM gecmis ORDER BY id)"),
            "c1b,other");
}

TEST_F(LayoutRulesTest, ShortcutSlotsAreUniqueAndOneToNine) {
  // Slot 3 is taken first, so the next insert fails for being a duplicate, and 10 and 0 fail for
  // being out of range.
  EXPECT_TRUE(ok("INSERT INTO collections (name, created_at, yuva) VALUES ('a', 1, 3)"));
  EXPECT_FALSE(ok("INSERT INTO collections (name, created_at, yuva) VALUES ('b', 1, 3)"));
  EXPECT_FALSE(ok("INSERT INTO collections (name, created_at, yuva) VALUES ('c', 1, 10)"));
  EXPECT_FALSE(ok("INSERT INTO collections (name, created_at, yuva) VALUES ('d', 1, 0)"));
  // Two collections without a slot do not collide, because SQLite treats NULLs in a unique index
  // as different.
  EXPECT_TRUE(ok("INSERT INTO collections (name, created_at) VALUES ('e', 1), ('f', 1)"));
}

TEST_F(LayoutRulesTest, AClipFillsOneSlotOfAList) {
  must(db().exec(
      "INSERT INTO cekim_listeleri (id, ad, created_at) VALUES (1, 'A', 1), (2, 'B', 1);"
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 1, 's1', 1);"));
  // The unique pair is list and file: the same clip is refused in a second slot of list 1 but
  // accepted in list 2.
  EXPECT_FALSE(
      ok("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 2, 's2', 1)"));
  EXPECT_TRUE(
      ok("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (2, 1, 's1', 1)"));
  // Empty slots carry no file, so a list may have several.
  EXPECT_TRUE(
      ok("INSERT INTO cekim_kutucuklari (liste_id, sira, ad) VALUES (1, 3, 'bos'), (1, 4, 'bos')"));
}

TEST_F(LayoutRulesTest, UndoRowsNameAFileOrACollection) {
  EXPECT_TRUE(
      ok("INSERT INTO eylemler (grup, tur, file_id, created_at) VALUES (1, 'state', 1, 1)"));
  // Collection 4 does not exist and the row is still accepted, so an undo row can name a
  // collection that is gone.
  EXPECT_TRUE(
      ok("INSERT INTO eylemler (grup, tur, koleksiyon_id, created_at) VALUES "
         "(2, 'collection_rename', 4, 1)"));
  // Exactly one of the two may be set: both together are refused, and so is neither.
  EXPECT_FALSE(
      ok("INSERT INTO eylemler (grup, tur, file_id, koleksiyon_id, created_at) VALUES "
         "(3, 'x', 1, 4, 1)"));
  EXPECT_FALSE(ok("INSERT INTO eylemler (grup, tur, created_at) VALUES (4, 'x', 1)"));
}

TEST_F(LayoutRulesTest, TextVectorsFollowTheirText) {
  must(
      db().exec("INSERT INTO moments (id, file_id, start_ms, end_ms, kind, text) VALUES "
                "(1, 1, 0, NULL, 'transcript', 'merhaba');"));
  // Puts the vector back before each change, since the change before may have deleted it, then
  // returns 1 if it survived and 0 if not. The changes add up: each one starts from the moment as
  // the last one left it.
  auto with_vector = [&](const std::string& change) {
    must(db().exec("INSERT OR REPLACE INTO metin_embeddings VALUES (1, 'm', 1, x'00000000');"));
    must(db().exec(change), change);
    return count("SELECT COUNT(*) FROM metin_embeddings");
  };
  EXPECT_EQ(with_vector("UPDATE moments SET model = 'yeni' WHERE id = 1"), 1);
  // The text is written again with the same value, so the trigger has to compare old and new
  // values, not just notice that the column was set.
  EXPECT_EQ(with_vector("UPDATE moments SET text = 'merhaba' WHERE id = 1"), 1);
  EXPECT_EQ(with_vector("UPDATE moments SET text = 'selam' WHERE id = 1"), 0);
  // A plain <> against NULL is never true in SQL, so this case needs a comparison that treats NULL
  // as a value.
  EXPECT_EQ(with_vector("UPDATE moments SET end_ms = 10 WHERE id = 1"), 0);  // NULL to a value
  EXPECT_EQ(with_vector("UPDATE moments SET start_ms = 1 WHERE id = 1"), 0);
  EXPECT_EQ(with_vector("UPDATE moments SET kind = 'ocr' WHERE id = 1"), 0);
  EXPECT_EQ(with_vector("UPDATE moments SET file_id = 2 WHERE id = 1"), 0);
}

TEST_F(LayoutRulesTest, FaceMeasuresAndDefectsAreChecked) {
  // The second and third values must be zero together or not at all: 0 with 0.2 and 2 with 0 both
  // fail. The third may not exceed 1, and the second may not be negative.
  EXPECT_FALSE(ok("INSERT INTO yuz_olcumleri VALUES (1, 0, 0.2, 'y')"));
  EXPECT_FALSE(ok("INSERT INTO yuz_olcumleri VALUES (1, 2, 0, 'y')"));
  EXPECT_FALSE(ok("INSERT INTO yuz_olcumleri VALUES (1, 1, 1.5, 'y')"));
  EXPECT_FALSE(ok("INSERT INTO yuz_olcumleri VALUES (1, -1, 0.5, 'y')"));
  EXPECT_TRUE(ok("INSERT INTO yuz_olcumleri VALUES (1, 2, 0.4, 'y'), (2, 0, 0, 'y')"));
  EXPECT_TRUE(ok("INSERT INTO defolar VALUES (1, 0, 5, 'sarsinti', 1, 'd')"));
  // The kind must be one of a fixed set, and this one is not in it.
  EXPECT_FALSE(ok("INSERT INTO defolar VALUES (1, 0, 5, 'karanlik', 1, 'd')"));
}

TEST_F(LayoutRulesTest, ANewFrameSheetDropsTheFaceMeasure) {
  // The sheet's path is set before the measures go in; the other way round, this update would
  // already drop the measure of file 1.
  must(
      db().exec("UPDATE files SET atlas_path = '/atlas/a.jpg' WHERE id = 1;"
                "INSERT INTO yuz_olcumleri VALUES (1, 1, 0.3, 'y'), (2, 1, 0.3, 'y');"
                "INSERT INTO cozum_hatasi (file_id, kanal, sayi) VALUES "
                "(1, 'yuz', 2), (1, 'ocr', 1), (2, 'yuz', 1);"));
  // Unlike the text vectors, writing the same path again is enough, since a sheet can be made anew
  // under its old name.
  must(db().exec("UPDATE files SET atlas_path = '/atlas/a.jpg' WHERE id = 1"));  // same value
  EXPECT_EQ(text_of("SELECT group_concat(file_id) FROM yuz_olcumleri"), "2");
  // The failure count for 'yuz' goes with the measure, so file 1 keeps only its 'ocr' count and
  // file 2 keeps its own.
  EXPECT_EQ(text_of("SELECT group_concat(file_id || kanal) FROM "
                    "(SELECT * FROM cozum_hatasi ORDER BY file_id, kanal)"),
            "1ocr,2yuz");
  must(db().exec("UPDATE files SET title = 'x' WHERE id = 2"));  // not a sheet column
  EXPECT_EQ(count("SELECT COUNT(*) FROM yuz_olcumleri"), 1);
}

TEST_F(LayoutRulesTest, PluginRunsTakeTheirEffectsAlong) {
  // Both effects hang on one run and name different files; the files stay, so the effects can go
  // only through the run.
  must(db().exec(
      "INSERT INTO plugin_runs (id, plugin, name, created_at) VALUES (1, 'p', 'n', 1);"
      "INSERT INTO plugin_effects (run_id, file_id, kind) VALUES (1, 1, 'tag'), (1, 2, 'tag');"
      "DELETE FROM plugin_runs;"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_effects"), 0);
}

TEST_F(LayoutRulesTest, NotificationIdsAreNeverReused) {
  // The newest row is deleted before the next insert. A plain SQLite row id would hand out 2
  // again, as it takes the highest present id plus one.
  must(
      db().exec("INSERT INTO bildirimler (an, anahtar) VALUES (1, 'a'), (2, 'b');"
                "DELETE FROM bildirimler WHERE id = 2;"
                "INSERT INTO bildirimler (an, anahtar) VALUES (3, 'c');"));
  EXPECT_EQ(db().last_insert_rowid(), 3);
  // The insert names neither level, read mark nor repeat count, so these are the column defaults.
  EXPECT_EQ(
      text_of("SELECT seviye || ':' || okundu || ':' || tekrar FROM bildirimler WHERE id = 3"),
      "bilgi:0:1");
}

TEST_F(LayoutRulesTest, OnlyFailedPreviewsAreIndexed) {
  // SQLite keeps the text of the CREATE INDEX statement, so the condition can be checked word for
  // word at its end.
  const auto sql = text_of("SELECT sql FROM sqlite_master WHERE name = 'idx_yetenek_onizleme'");
  ASSERT_TRUE(sql.has_value());
  EXPECT_TRUE(sql->ends_with("WHERE yetenek_onizleme = 0")) << *sql;
  // SQLite uses a partial index only if the query's own condition implies the index's, so the same
  // condition is repeated here.
  Statement plan =
      must(db().prepare("EXPLAIN QUERY PLAN SELECT id FROM files WHERE yetenek_onizleme = 0"));
  ASSERT_TRUE(must(plan.step()));
  // Column 3 of the query plan is the readable detail, which names the index if it is used.
  EXPECT_NE(plan.column_text(3).find("idx_yetenek_onizleme"), std::string::npos);
}

}  // namespace
}  // namespace corvak::db
