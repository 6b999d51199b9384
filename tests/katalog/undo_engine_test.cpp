// The undo engine over fixture groups: what each kind of row restores, what
// it skips when the item changed since or is gone, and the counts it answers.
#include "katalog/undo_engine.h"

#include <gtest/gtest.h>

#include "komut/katalog/katalog_fixture.h"

namespace corvak::katalog {
namespace {

using testing::KatalogTest;
using Lines = std::vector<std::string>;

class UndoEngineTest : public KatalogTest {
 protected:
  void SetUp() override {
    KatalogTest::SetUp();
    add_clips(4);
  }
};

// Builds one undo row of group 1. The arguments after tur are raw SQL, so text brings its own
// quotes, and the closing semicolon lets several rows be joined in one script. Their order counts,
// as the first row gives the group its kind.
std::string row(const std::string& tur, const std::string& file, const std::string& koleksiyon,
                const std::string& onceki, const std::string& sonraki) {
  return "INSERT INTO eylemler (grup, tur, file_id, koleksiyon_id, onceki, sonraki, created_at) "
         "VALUES (1, '" +
         tur + "', " + file + ", " + koleksiyon + ", " + onceki + ", " + sonraki + ", 10);";
}

TEST_F(UndoEngineTest, EachKindRestoresOrSkipsItsItem) {
  struct Case {
    // Shown by SCOPED_TRACE when a check in the loop fails.
    const char* name;
    // Sets up the state after the action and the rows that recorded it. A row is restored just
    // while the item still matches its after value: with '3' recorded and '5' now the newest
    // rating, the undo skips it. Notes are compared trimmed, so ' yeni\t' still matches 'yeni'.
    std::string fixture;
    // adet counts restored rows and atlanan skipped ones, while copte counts clips: clips 2 and 3
    // with three rows between them give 2. The ids do not run parallel to adet, since they may
    // repeat a clip, include a skipped one, or lack an entry for a row without a clip. tur is the
    // kind of the first row, even when that kind is unknown.
    std::string result;
    // Reads back what the undo should have changed, and in some cases also undone_at. A skipped
    // row is marked with 20 as well, but rows of clips out of sight stay live.
    std::string query;
    // Restored decisions are new rows on top of the old ones. A collection keeps its id, takes the
    // undo time 20 as created_at and the first free shortcut slot, and its members are placed in
    // the order of their rows.
    Lines after;
  };
  // Slots are referred to as slot:list:created_at, here 12:3:77 and 13:3:77. The creation time
  // tells this list from another that has the same id, so a reference ending in 76, or a list made
  // at 78, leads to a skip.
  const std::string slot_list =
      "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (3, 'L', 1, 77);"
      "INSERT INTO cekim_kutucuklari (id, liste_id, sira, ad, file_id) VALUES (12, 3, 1, 'a', "
      "NULL), (13, 3, 2, 'b', NULL);";
  // Some outcomes are easy to miss. In the reject group, clip 1 was kept later, so its collection
  // and slot rows are skipped along with its state row. A list snapshot brings back all its slots,
  // but leaves one empty when its clip is rejected (2) or does not exist (99). A slot put back at
  // position 1 pushes 12 and 13 to 2 and 3. A range row without a before value means the range was
  // created, and one already gone, like 41, counts as undone.
  const std::vector<Case> cases = {
      {"a rating re-rated later is skipped and still marked",
       "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'rating', '3', 1), (1, "
       "'rating', '5', 2);" +
           row("rating", "1", "NULL", "NULL", "'3'"),
       R"({"tur":"rating","adet":0,"ids":[],"atlanan":1,"copte":0})",
       "SELECT (SELECT value FROM decisions ORDER BY id DESC LIMIT 1), undone_at FROM eylemler",
       {"5 20"}},
      {"a reject whose state changed later skips every row of that clip",
       slot_list +
           "INSERT INTO collections (id, name, created_at) VALUES (4, 'K', 1);"
           "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', "
           "'reject', 1), (1, 'state', 'keep', 2), (2, 'state', 'reject', 1);" +
           row("state", "1", "NULL", "NULL", "'reject'") +
           row("collection", "1", "NULL", "'4'", "'0'") +
           row("kutucuk", "1", "NULL", "'12:3:77'", "NULL") +
           row("state", "2", "NULL", "'maybe'", "'reject'") +
           row("collection", "2", "NULL", "'4'", "'0'") +
           row("kutucuk", "2", "NULL", "'13:3:77'", "NULL"),
       R"({"tur":"state","adet":3,"ids":[2,2,2],"atlanan":3,"copte":0})",
       "SELECT 'k', collection_id, file_id FROM collection_items UNION ALL SELECT 's', id, "
       "COALESCE(file_id, '-') FROM cekim_kutucuklari UNION ALL SELECT 'd', file_id, value FROM "
       "decisions WHERE id > 3",
       {"k 4 2", "s 12 -", "s 13 2", "d 2 maybe"}},
      {"a note differing only by spaces is restored",
       "UPDATE files SET note = ' yeni\t' WHERE id = 1;" +
           row("note", "1", "NULL", "'eski'", "'yeni'"),
       R"({"tur":"note","adet":1,"ids":[1],"atlanan":0,"copte":0})",
       "SELECT note FROM files WHERE id = 1",
       {"eski"}},
      {"a collection whose name was reused comes back numbered with its members at the end",
       "INSERT INTO collections (id, name, created_at) VALUES (5, 'interviews', 1), (6, "
       "'Interviews 2', 1);" +
           row("collection_delete", "NULL", "4", "'Interviews'", "NULL") +
           row("collection_delete_member", "3", "NULL", "'4'", "NULL") +
           row("collection_delete_member", "1", "NULL", "'4'", "NULL"),
       R"({"tur":"collection_delete","adet":3,"ids":[3,1],"atlanan":0,"copte":0})",
       "SELECT c.name, ci.file_id, ci.sort_order, COALESCE(c.yuva, '-') FROM collections c JOIN "
       "collection_items ci ON ci.collection_id = c.id ORDER BY ci.sort_order",
       {"Interviews 3 3 1 1", "Interviews 3 1 2 1"}},
      {"with all nine shortcut slots held a collection comes back without one",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9) INSERT INTO "
       "collections (id, name, created_at, yuva) SELECT i, 'c' || i, 1, i FROM n;" +
           row("collection_delete", "NULL", "20", "'Yeni'", "NULL"),
       R"({"tur":"collection_delete","adet":1,"ids":[],"atlanan":0,"copte":0})",
       "SELECT id, name, COALESCE(yuva, '-'), created_at FROM collections WHERE id = 20",
       {"20 Yeni - 20"}},
      {"a removed tag comes back with its source, manual when none was kept",
       row("tag", "1", "NULL", "'drone'", "'0:ai'") + row("tag", "2", "NULL", "'drone'", "NULL") +
           row("tag", "3", "NULL", "'drone'", "'0:'"),
       R"({"tur":"tag","adet":3,"ids":[1,2,3],"atlanan":0,"copte":0})",
       "SELECT ft.file_id, t.name, ft.source FROM file_tags ft JOIN tags t ON t.id = ft.tag_id "
       "ORDER BY ft.file_id",
       {"1 drone ai", "2 drone manual", "3 drone manual"}},
      {"a removal undone clears deleted_at unless the file went to the trash",
       "UPDATE files SET deleted_at = 900 WHERE id IN (1, 2);"
       "INSERT INTO trashed (file_id, original_path, trash_path, size, trashed_at) VALUES (2, "
       "'/m/clip2.mov', '/t/clip2.mov', 1, 950);" +
           row("kutuphaneden_cikar", "1", "NULL", "NULL", "'900'") +
           row("kutuphaneden_cikar", "2", "NULL", "NULL", "'900'"),
       R"({"tur":"kutuphaneden_cikar","adet":1,"ids":[1,2],"atlanan":1,"copte":0})",
       "SELECT id, COALESCE(deleted_at, '-') FROM files WHERE id <= 2",
       {"1 -", "2 900"}},
      {"an unknown kind is skipped and logged while the title beside it is restored",
       "UPDATE files SET title = 'Yeni' WHERE id = 1;" +
           row("frobnicate", "1", "NULL", "NULL", "NULL") +
           row("title", "1", "NULL", "'Eski'", "'Yeni'"),
       R"({"tur":"frobnicate","adet":1,"ids":[1,1],"atlanan":1,"copte":0})",
       "SELECT title FROM files WHERE id = 1",
       {"Eski"}},
      {"clips trashed later are out of sight and keep their rows live",
       "UPDATE files SET deleted_at = 950 WHERE id IN (2, 3);"
       "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 1);" +
           row("state", "1", "NULL", "NULL", "'keep'") +
           row("state", "2", "NULL", "NULL", "'keep'") +
           row("state", "3", "NULL", "NULL", "'keep'") +
           row("state", "3", "NULL", "NULL", "'keep'"),
       R"({"tur":"state","adet":1,"ids":[1],"atlanan":0,"copte":2})",
       "SELECT file_id, COALESCE(undone_at, '-') FROM eylemler ORDER BY id",
       {"1 20", "2 -", "3 -", "3 -"}},
      {"a deleted list comes back with its id, created_at and slots, a rejected clip's slot empty",
       "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (2, 'state', 'reject', "
       "1);" +
           row("cekim_listesi_sil", "NULL", "3",
               R"('{"ad":"L","sira":2,"created_at":77,"sablon":"vlog","kutucuklar":[[12,1,"a",1],[13,2,"b",2],[14,3,"c",99]]}')",
               "NULL"),
       R"({"tur":"cekim_listesi_sil","adet":1,"ids":[],"atlanan":0,"copte":0})",
       "SELECT l.id, l.ad, l.sira, l.created_at, l.sablon, k.id, k.sira, k.ad, COALESCE(k.file_id, "
       "'-') FROM cekim_listeleri l JOIN cekim_kutucuklari k ON k.liste_id = l.id ORDER BY k.sira",
       {"3 L 2 77 vlog 12 1 a 1", "3 L 2 77 vlog 13 2 b -", "3 L 2 77 vlog 14 3 c -"}},
      {"a deleted slot comes back at its place in a living list",
       slot_list + row("kutucuk_sil", "NULL", "3",
                       R"('{"id":20,"liste_created_at":77,"sira":1,"ad":"x","file_id":1}')",
                       "NULL"),
       R"({"tur":"kutucuk_sil","adet":1,"ids":[],"atlanan":0,"copte":0})",
       "SELECT id, sira, ad, COALESCE(file_id, '-') FROM cekim_kutucuklari ORDER BY sira",
       {"20 1 x 1", "12 2 a -", "13 3 b -"}},
      {"a slot of a list recreated since is not restored",
       "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (3, 'L', 1, 78);" +
           row("kutucuk_sil", "NULL", "3",
               R"('{"id":20,"liste_created_at":77,"sira":1,"ad":"x","file_id":1}')", "NULL"),
       R"({"tur":"kutucuk_sil","adet":0,"ids":[],"atlanan":1,"copte":0})",
       "SELECT COUNT(*) FROM cekim_kutucuklari",
       {"0"}},
      {"a swap is undone into the slots both clips held",
       slot_list +
           "UPDATE cekim_kutucuklari SET file_id = 1 WHERE id = 12;"
           "UPDATE cekim_kutucuklari SET file_id = 2 WHERE id = 13;" +
           row("kutucuk", "2", "NULL", "'12:3:77'", "'13:3:77'") +
           row("kutucuk", "1", "NULL", "'13:3:77'", "'12:3:77'"),
       R"({"tur":"kutucuk","adet":2,"ids":[2,1],"atlanan":0,"copte":0})",
       "SELECT id, file_id FROM cekim_kutucuklari ORDER BY id",
       {"12 2", "13 1"}},
      {"a slot reference of another list's id is skipped",
       slot_list + row("kutucuk", "1", "NULL", "'12:3:76'", "NULL"),
       R"({"tur":"kutucuk","adet":0,"ids":[1],"atlanan":1,"copte":0})",
       "SELECT COUNT(*) FROM cekim_kutucuklari WHERE file_id IS NOT NULL",
       {"0"}},
      {"a changed clip range gets its old values back",
       "INSERT INTO clips (id, file_id, start_ms, end_ms, is_whole_file, title) VALUES (40, 1, "
       "5, 9, 0, 'yeni');" +
           row("scene", "1", "NULL",
               R"('{"id":40,"file_id":1,"start_ms":1,"end_ms":2,"title":"eski"}')",
               R"('{"id":40,"file_id":1,"start_ms":5,"end_ms":9,"title":"yeni"}')") +
           row("scene", "2", "NULL", "NULL", R"('{"id":41,"file_id":2,"start_ms":5,"end_ms":9}')"),
       R"({"tur":"scene","adet":2,"ids":[1,2],"atlanan":0,"copte":0})",
       "SELECT id, start_ms, end_ms, COALESCE(title, '-') FROM clips WHERE is_whole_file = 0",
       {"40 1 2 eski"}},
      {"the recognition switch is restored only while it holds the batch",
       "INSERT INTO settings (key, value) VALUES ('recall.tanima.kapali', '7');" +
           row("recall_tanima", "NULL", "7", "NULL", "'7'"),
       R"({"tur":"recall_tanima","adet":1,"ids":[],"atlanan":0,"copte":0})",
       "SELECT value FROM settings WHERE key = 'recall.tanima.kapali'",
       {"0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse fixed ids, so leftovers would clash or change the outcome. Decision ids also
    // have to start again at 1: the reject case writes rows 1 to 3 and takes id > 3 to be what the
    // undo added. Only one settings key is cleared and the other settings stay.
    sql("DELETE FROM eylemler; DELETE FROM decisions; DELETE FROM collections; DELETE FROM "
        "cekim_listeleri; DELETE FROM clips; DELETE FROM file_tags; DELETE FROM tags; DELETE FROM "
        "trashed; DELETE FROM settings WHERE key = 'recall.tanima.kapali'; UPDATE files SET "
        "deleted_at = NULL, note = NULL, title = NULL;");
    sql(c.fixture);
    // The 20 is the time of the undo. It appears in the results as undone_at and as created_at of
    // a restored collection.
    auto undone = undo_group(db(), 1, 20);
    ASSERT_TRUE(undone) << undone.error();
    // Two layers are unwrapped: the outer one tells failure from success, the inner one is empty
    // when the group has no live rows.
    ASSERT_TRUE(*undone);
    EXPECT_EQ(to_json(**undone).dump(), c.result);
    EXPECT_EQ(rows(c.query), c.after);
  }
  // The log is read after the loop and covers all cases. Of all the skipped rows just the unknown
  // kind leaves an error entry; a changed or missing item is an ordinary outcome.
  const auto errors = log_lines("hata");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("geri alma: bilinmeyen eylem türü 'frobnicate' atlandı (grup 1)"),
            std::string::npos);
}

TEST_F(UndoEngineTest, AnUnreadableRangeSnapshotFailsTheWholeUndo) {
  // The title row comes first and could be restored, so the test shows that work done before the
  // failure is taken back too.
  sql("UPDATE files SET title = 'Yeni' WHERE id = 1;" +
      row("title", "1", "NULL", "'Eski'", "'Yeni'") +
      row("scene", "2", "NULL", "'{not json'", "NULL"));
  auto undone = undo_group(db(), 1, 20);
  ASSERT_FALSE(undone);
  EXPECT_EQ(one("SELECT title FROM files WHERE id = 1"), "Yeni");
  // Both rows are still live, so the engine itself does not close a failed group. That is left to
  // the undo commands, which mark it so that it cannot block older steps.
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler WHERE undone_at IS NULL"), "2");
}

TEST_F(UndoEngineTest, AGroupWithoutLiveRowsWritesNothing) {
  // The row exists but was undone at 5, which must look the same to the caller as a group number
  // that was never used.
  sql(row("state", "1", "NULL", "NULL", "'keep'") + "UPDATE eylemler SET undone_at = 5;");
  auto undone = undo_group(db(), 1, 20);
  ASSERT_TRUE(undone);
  // Success with an empty result, so a second undo of the same group does no harm and raises no
  // error.
  EXPECT_FALSE(*undone);
  auto missing = undo_group(db(), 404, 20);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A state undo that ran would have added a decision, so zero rows prove that nothing was
  // written.
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "0");
}

}  // namespace
}  // namespace corvak::katalog
