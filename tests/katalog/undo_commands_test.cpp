// The undo commands over fixture groups: the label of the next undo, the
// history, reverting down to a group, a chosen group and its supersession,
// and the closing of a group whose undo fails.
#include "katalog/undo_commands.h"

#include <gtest/gtest.h>

#include "komut/katalog/katalog_fixture.h"

namespace corvak::katalog {
namespace {

using testing::KatalogTest;

class UndoCommandsTest : public KatalogTest {
 protected:
  void SetUp() override {
    KatalogTest::SetUp();
    add_clips(4);
  }
  // The arguments after tur are pasted in as SQL, so callers pass NULL bare and put text in its
  // own quotes.
  void add_row(int grup, const std::string& tur, const std::string& file,
               const std::string& koleksiyon, const std::string& onceki,
               const std::string& sonraki) {
    sql("INSERT INTO eylemler (grup, tur, file_id, koleksiyon_id, onceki, sonraki, created_at) "
        "VALUES (" +
        std::to_string(grup) + ", '" + tur + "', " + file + ", " + koleksiyon + ", " + onceki +
        ", " + sonraki + ", 10)");
  }
  // A title edit of the clip in its own group, as set_title leaves it.
  void title_group(int grup, int clip, const std::string& before, const std::string& after) {
    // The clip must really hold the new title, since an undo restores a value only while the
    // current one still matches the recorded one.
    sql("UPDATE files SET title = '" + after + "' WHERE id = " + std::to_string(clip));
    add_row(grup, "title", std::to_string(clip), "NULL", "'" + before + "'", "'" + after + "'");
  }
  // Kind, count and common value in one string. The word null stands for no group at all, and in
  // last place for rows whose values differ.
  std::string peek() {
    auto p = undo_peek(db());
    if (!p) return "null";
    return p->tur + " " + std::to_string(p->adet) + " " + p->deger.value_or("null");
  }
};

TEST_F(UndoCommandsTest, NothingLiveAnswersEmpty) {
  EXPECT_EQ(peek(), "null");
  // An empty undo log is a success without a result, not an error.
  EXPECT_EQ(undo_last(db(), 20).value(), std::nullopt);
  EXPECT_TRUE(undo_history(db(), 11, 0).value().empty());
  EXPECT_EQ(to_json(undo_to(db(), 1, 20).value()).dump(),
            R"({"adim":0,"ids":[],"atlanan":0,"basarisiz":0,"copte":0})");
  EXPECT_FALSE(undo_group_live(db(), 1).value());
}

TEST_F(UndoCommandsTest, PeekAndHistoryLabelTheFirstKindOfEachGroup) {
  // Three rows with one value give the label "state 3 reject". In group 2 the two state rows
  // disagree, so the value is null, and the collection row is left out of the count.
  for (const char* clip : {"1", "2", "3"}) add_row(1, "state", clip, "NULL", "NULL", "'reject'");
  EXPECT_EQ(peek(), "state 3 reject");
  add_row(2, "state", "1", "NULL", "NULL", "'keep'");
  add_row(2, "state", "2", "NULL", "NULL", "'reject'");
  add_row(2, "collection", "1", "NULL", "'4'", "'0'");
  EXPECT_EQ(peek(), "state 2 null");
  add_row(3, "state", "1", "NULL", "'keep'", "NULL");
  add_row(3, "collection", "1", "NULL", "'4'", "'0'");
  EXPECT_EQ(peek(), "state 1 ");                        // a common NULL reads as ""
  // Removing clip 1 also shrinks the older groups: group 2 keeps just clip 2 and so gains a common
  // value, and group 1 drops from 3 rows to 2.
  sql("UPDATE files SET deleted_at = 5 WHERE id = 1");  // out of sight: group 3 has no live row
  EXPECT_EQ(peek(), "state 1 reject");

  const auto history = undo_history(db(), 11, 0).value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], (UndoGroupSummary{2, "state", 1, "reject"}));
  EXPECT_EQ(history[1], (UndoGroupSummary{1, "state", 2, "reject"}));
  EXPECT_EQ(undo_history(db(), 11, 1).value().front().grup, 1);
  // A negative offset counts as 0.
  EXPECT_EQ(undo_history(db(), 11, -4).value().front().grup, 2);

  // Groups 10 to 215 add 206 to the two visible ones. With 208 groups the upper limit of 200 can
  // show itself; the lower limit is 1.
  sql("WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 215) INSERT INTO "
      "eylemler (grup, tur, file_id, onceki, sonraki, created_at) SELECT i, 'rating', 2, NULL, "
      "'1', 10 FROM n");
  EXPECT_EQ(undo_history(db(), 0, 0).value().size(), 1u);
  EXPECT_EQ(undo_history(db(), 500, 0).value().size(), 200u);
}

TEST_F(UndoCommandsTest, UndoToRevertsEveryGroupDownToTheChosenOne) {
  title_group(1, 1, "a", "b");
  title_group(2, 2, "a", "b");
  title_group(3, 3, "a", "b");
  title_group(4, 2, "b", "c");
  // Groups go newest first: clip 2 returns from c to b through group 4 and from b to a through
  // group 2. The other way round, group 2 would find c where it recorded b and skip. The clip is
  // listed once in the ids.
  auto done = undo_to(db(), 2, 20);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(to_json(*done).dump(), R"({"adim":3,"ids":[2,3],"atlanan":0,"basarisiz":0,"copte":0})");
  EXPECT_EQ(rows("SELECT title FROM files ORDER BY id"),
            (std::vector<std::string>{"b", "a", "a", "-"}));
  EXPECT_EQ(undo_history(db(), 11, 0).value().size(), 1u);
}

TEST_F(UndoCommandsTest, AChosenGroupIsRefusedWhileANewerOneTouchesItsItems) {
  title_group(1, 1, "a", "b");
  // The later row is of another kind but of the same clip, which is enough to block the title
  // edit.
  add_row(2, "tag", "1", "NULL", "'drone'", "'1'");
  sql("INSERT INTO tags (id, name) VALUES (1, 'drone'); INSERT INTO file_tags (file_id, tag_id) "
      "VALUES (1, 1)");
  EXPECT_EQ(undo_chosen_group(db(), 1, 20).error(),
            R"(corvak:error:{"key":"error.backend.undo_step_changed_later"})");
  EXPECT_EQ(one("SELECT title FROM files WHERE id = 1"), "b");
  // With the newer group undone, nothing live stands over group 1 and the same request goes
  // through.
  ASSERT_TRUE(undo_last(db(), 20).value());  // the tag goes
  auto undone = undo_chosen_group(db(), 1, 21);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(to_json(**undone).dump(),
            R"({"tur":"title","adet":1,"ids":[1],"atlanan":0,"copte":0})");

  // Families of koleksiyon_id: a list deletion and a collection rename never meet.
  add_row(5, "cekim_listesi_sil", "NULL", "3", "NULL", "NULL");
  // Groups 5 and 6 share the number 3, but one is a shot list and the other a collection. Groups 7
  // and 8 both mean list 8, so the list deletion supersedes the slot deletion.
  add_row(6, "collection_rename", "NULL", "3", "'A'", "'B'");
  add_row(7, "kutucuk_sil", "NULL", "8", "NULL", "NULL");
  add_row(8, "cekim_listesi_sil", "NULL", "8", "NULL", "NULL");
  EXPECT_FALSE(undo_group_superseded(db(), 5).value());
  EXPECT_TRUE(undo_group_superseded(db(), 7).value());
  EXPECT_TRUE(undo_chosen_group(db(), 5, 22).value());
}

TEST_F(UndoCommandsTest, AFailingUndoClosesItsGroup) {
  title_group(1, 1, "a", "b");
  title_group(2, 3, "a", "b");
  // The snapshot cannot be parsed, so the group fails although its title row alone could be
  // undone.
  add_row(2, "scene", "2", "NULL", "'{not json'", "NULL");
  auto failed = undo_last(db(), 20);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), R"(corvak:error:{"key":"error.backend.undo_failed_skipped"})");
  // Closing the group keeps the older steps within reach: were it still live, each further undo
  // would meet the same failure and never come to group 1.
  EXPECT_FALSE(undo_group_live(db(), 2).value());
  EXPECT_EQ(one("SELECT title FROM files WHERE id = 3"), "b");  // nothing of the group changed
  EXPECT_EQ(peek(), "title 1 b");
  const auto logged = log_lines("hata");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("geri alma düştü, adım 2 atlanıyor: "), std::string::npos);

  // Through undo_to the failure is counted and the loop goes on.
  add_row(3, "scene", "2", "NULL", "'{not json'", "NULL");
  // Group 3 fails and is closed, group 2 is closed already and not counted, and group 1 is undone.
  // That gives one step and one failure in a successful answer.
  auto done = undo_to(db(), 1, 21);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(to_json(*done).dump(), R"({"adim":1,"ids":[1],"atlanan":0,"basarisiz":1,"copte":0})");
  EXPECT_NE(log_lines("hata").back().find("geçmişten geri alma: adım atlanıyor: "),
            std::string::npos);

  add_row(4, "scene", "2", "NULL", "'{not json'", "NULL");
  auto chosen = undo_chosen_group(db(), 4, 22);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), R"(corvak:error:{"key":"error.backend.undo_failed_skipped"})");
  EXPECT_NE(log_lines("hata").back().find("adım 4 geri alınamadı, kapatılıyor: "),
            std::string::npos);
  // Failed groups are marked undone like the others, so no live row remains.
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler WHERE undone_at IS NULL"), "0");
}

}  // namespace
}  // namespace corvak::katalog
