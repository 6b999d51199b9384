// The undo log's writers on a real catalogue: group numbers, all-or-nothing
// batches, which rows are live, slot references and the snapshot records.
#include "katalog/undo_log.h"

#include <gtest/gtest.h>

#include "komut/katalog/katalog_fixture.h"

namespace corvak::katalog {
namespace {

class UndoLogTest : public testing::KatalogTest {};

TEST_F(UndoLogTest, AnEmptyBatchIsGroupZeroWithoutASavepoint) {
  // Outside a transaction a savepoint that is opened and released commits;
  // an empty batch must not commit anything.
  int commits = 0;
  auto hooks = std::make_unique<db::ConnectionHooks>();
  hooks->on_commit = [&commits] { ++commits; };
  db().set_hooks(std::move(hooks));
  auto group = write_undo_group(db(), {}, 5);
  ASSERT_TRUE(group) << group.error().message;
  EXPECT_EQ(*group, 0);
  auto file_group = write_file_undo_record(db(), "note", {}, 5);
  ASSERT_TRUE(file_group);
  EXPECT_EQ(*file_group, 0);
  EXPECT_EQ(commits, 0);
  db().set_hooks(nullptr);
}

TEST_F(UndoLogTest, AFailingInsertLeavesNoRowOfTheBatch) {
  add_clips(4);
  // The third row names a clip that does not exist: its foreign key fails.
  const std::vector<UndoRecord> rows{{"state", std::nullopt, "keep", 1},
                                     {"state", std::nullopt, "keep", 2},
                                     {"state", std::nullopt, "keep", 99},
                                     {"state", std::nullopt, "keep", 3},
                                     {"state", std::nullopt, "keep", 4}};
  auto group = write_undo_group(db(), rows, 5);
  ASSERT_FALSE(group);
  EXPECT_NE(group.error().message.find("FOREIGN KEY"), std::string::npos) << group.error().message;
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler"), "0");
  EXPECT_FALSE(db().in_transaction());

  // Inside a caller's unit, only the batch goes: the caller's own work stays.
  sql("SAVEPOINT corvak_islem");
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'keep', 1)");
  EXPECT_FALSE(write_undo_group(db(), rows, 5));
  sql("RELEASE corvak_islem");
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler"), "0");
}

TEST_F(UndoLogTest, GroupsCountUndoneRowsAndKeepTheOrderOfTheBatch) {
  add_clips(2);
  const std::vector<UndoRecord> first{{"state", std::nullopt, "reject", 2},
                                      {"collection", "7", "0", 1}};
  EXPECT_EQ(write_undo_group(db(), first, 10).value(), 1);
  const std::vector<FileUndoValue> notes{{"eski", "yeni", 2}, {std::nullopt, "yeni", 1}};
  EXPECT_EQ(write_file_undo_record(db(), "note", notes, 11).value(), 2);
  // Undoing the newest group does not free its number.
  sql("UPDATE eylemler SET undone_at = 12 WHERE grup = 2");
  EXPECT_EQ(next_undo_group(db()), 3);
  EXPECT_EQ(
      write_collection_undo_record(db(), "collection_create", 4, std::nullopt, "Drone", 13).value(),
      3);
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{
                             "1 state 2 - reject",
                             "1 collection 1 7 0",
                             "2 note 2 eski yeni",
                             "2 note 1 - yeni",
                             "3 collection_create k4 - Drone",
                         }));
  EXPECT_EQ(one("SELECT group_concat(created_at) FROM eylemler"), "10,10,11,11,13");
}

TEST_F(UndoLogTest, RowsOfClipsOutOfTheLibraryAreLiveOnlyWithTheirOwnRemoval) {
  add_clips(3);
  // Group 1: a state of clip 1, later removed by group 2.
  // Group 3: a state and the removal of clip 3 together.
  // Group 4: a collection row, which names no clip.
  sql("INSERT INTO eylemler (grup, tur, file_id, onceki, sonraki, created_at) VALUES "
      "(1, 'state', 1, NULL, 'keep', 1), (2, 'kutuphaneden_cikar', 1, NULL, '5', 5), "
      "(3, 'state', 3, NULL, 'keep', 6), (3, 'kutuphaneden_cikar', 3, NULL, '6', 6), "
      "(5, 'state', 2, NULL, 'keep', 7);"
      "INSERT INTO eylemler (grup, tur, koleksiyon_id, onceki, sonraki, created_at) VALUES "
      "(4, 'collection_create', 9, NULL, 'x', 7);"
      "UPDATE files SET deleted_at = 5 WHERE id IN (1, 3)");
  const std::string live =
      "SELECT group_concat(e.grup || e.tur, ' ') FROM eylemler e WHERE "
      "e.undone_at IS NULL AND " +
      live_undo_condition("e.");
  EXPECT_EQ(one(live), "2kutuphaneden_cikar 3state 3kutuphaneden_cikar 5state 4collection_create");
  // The same condition with the table's own name, as the newest-group query uses it.
  EXPECT_EQ(one("SELECT MAX(grup) FROM eylemler WHERE undone_at IS NULL AND " +
                live_undo_condition("eylemler.")),
            "5");
  // Clip 1 back in the library: its old row is live again. An undone removal
  // no longer keeps its group's rows in sight.
  sql("UPDATE files SET deleted_at = NULL WHERE id = 1;"
      "UPDATE eylemler SET undone_at = 9 WHERE grup = 3 AND tur = 'kutuphaneden_cikar'");
  EXPECT_EQ(one(live), "1state 2kutuphaneden_cikar 5state 4collection_create");
}

TEST(SlotReference, IsWrittenLongAndReadInBothForms) {
  EXPECT_EQ(slot_reference_text(12, 3, 77), "12:3:77");
  struct Case {
    std::optional<std::string> text;
    std::optional<SlotReference> read;
  };
  const std::vector<Case> cases{
      {"12:3:77", SlotReference{12, 3, 77}},
      {"12", SlotReference{12, std::nullopt, std::nullopt}},
      {"12:3", SlotReference{12, std::nullopt, std::nullopt}},
      {"-4:3:-1", SlotReference{-4, 3, -1}},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"12:x:77", std::nullopt},
      {"12::77", std::nullopt},
      {"12:3:77:1", std::nullopt},
      {" 12", std::nullopt},
      {"12:3:77 ", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_slot_reference(c.text), c.read) << c.text.value_or("NULL");
}

TEST(SnapshotRecords, AreWrittenInTheirKeyOrderAndReadBack) {
  const AralikKaydi range{5, 2, 1000, 2500, "Giriş", std::nullopt};
  EXPECT_EQ(to_json_text(range),
            R"({"id":5,"file_id":2,"start_ms":1000,"end_ms":2500,"title":"Giriş","note":null})");
  EXPECT_EQ(read_aralik_kaydi(to_json_text(range)), range);
  EXPECT_EQ(read_aralik_kaydi(R"({"id":5,"file_id":2,"start_ms":1,"end_ms":2})"),
            (AralikKaydi{5, 2, 1, 2, std::nullopt, std::nullopt}));

  const ListeFotografi list{
      "Gün 1", 2, 77, std::nullopt, {{12, 1, "Geniş", 4}, {13, 2, "Yakın", std::nullopt}}};
  EXPECT_EQ(
      to_json_text(list),
      R"({"ad":"Gün 1","sira":2,"created_at":77,"sablon":null,"kutucuklar":[[12,1,"Geniş",4],[13,2,"Yakın",null]]})");
  EXPECT_EQ(read_liste_fotografi(to_json_text(list)), list);
  EXPECT_EQ(read_liste_fotografi(R"(["Gün 1",2,77,null,[[12,1,"Geniş",4],[13,2,"Yakın",null]]])"),
            list);

  const KutucukFotografi slot{12, 77, 1, "Geniş", 4};
  EXPECT_EQ(to_json_text(slot),
            R"({"id":12,"liste_created_at":77,"sira":1,"ad":"Geniş","file_id":4})");
  EXPECT_EQ(read_kutucuk_fotografi(to_json_text(slot)), slot);
  EXPECT_EQ(read_kutucuk_fotografi(R"([12,77,1,"Geniş",null])"),
            (KutucukFotografi{12, 77, 1, "Geniş", std::nullopt}));

  // What is not such a record reads as none.
  for (const char* bad : {"", "null", "{}", R"({"id":"5","file_id":2,"start_ms":1,"end_ms":2})",
                          R"({"id":5,"file_id":2,"start_ms":1})",
                          R"({"id":5,"file_id":2,"start_ms":1,"end_ms":2,"title":3})"})
    EXPECT_FALSE(read_aralik_kaydi(bad)) << bad;
  for (const char* bad : {"[]", R"(["a",1,2,null])", R"(["a",1,2,null,[[1,2,"x"]]])",
                          R"({"ad":"a","sira":1,"created_at":2})", R"(["a",1,2,5,[]])"})
    EXPECT_FALSE(read_liste_fotografi(bad)) << bad;
  for (const char* bad : {R"([12,77,1,"x"])", R"([12,77,1,4,null])",
                          R"({"id":12,"sira":1,"ad":"x"})", R"([12,77,1,"x","4"])"})
    EXPECT_FALSE(read_kutucuk_fotografi(bad)) << bad;
}

}  // namespace
}  // namespace corvak::katalog
