// Shot lists and their slots over a migrated catalogue: names, positions, the
// deletions' snapshots, and the placing of clips with its undo group.
#include "katalog/shot_lists.h"

#include <gtest/gtest.h>

#include "cekim_listesi/cekim_listesi.h"
#include "komut/katalog/katalog_fixture.h"
#include "runtime/error_text.h"

namespace corvak::katalog {
namespace {

using testing::KatalogTest;
using Lines = std::vector<std::string>;

class ShotListTest : public KatalogTest {
 protected:
  // The creation time 100 is fixed here and comes back in later expectations, as liste_created_at
  // and as the last part of slot references such as 2:1:100. A failed creation reports its error
  // and yields 0.
  std::int64_t make_list(const std::string& ad, std::vector<std::string> slots = {}) {
    auto id = create_shot_list(db(), ad, slots, std::nullopt, 100);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  // "id:sira:ad:file" of the list's slots in position order.
  Lines slots(std::int64_t liste) {
    // Ordering by id after sira keeps the output stable should two slots ever share a position.
    return rows(
        "SELECT id || ':' || sira || ':' || ad || ':' || COALESCE(file_id, '-') FROM "
        "cekim_kutucuklari WHERE liste_id = " +
        std::to_string(liste) + " ORDER BY sira, id");
  }
};

TEST_F(ShotListTest, ListNamesAreNumberedNeverRefused) {
  // The taken name is in lower case to show that the comparison ignores case: "Trip" becomes "Trip
  // 2", and the trimmed " Trip " finds both names taken and becomes "Trip 3".
  sql("INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'trip', 1, 1)");
  EXPECT_EQ(make_list("Trip"), 2);
  EXPECT_EQ(make_list(" Trip "), 3);
  EXPECT_EQ(rows("SELECT id, ad, sira FROM cekim_listeleri ORDER BY id"),
            (Lines{"1 trip 1", "2 Trip 2 2", "3 Trip 3 3"}));
  const std::vector<std::pair<std::string, std::string>> renames = {
      {"Trip", "Trip 3"},    // trip and Trip 2 belong to other lists
      {"Trip 3", "Trip 3"},  // its own name is kept
      {" Yaz ", "Yaz"},
  };
  // The renames run one after another on list 3, so each starts from the name the one before left.
  for (const auto& [asked, stored] : renames) {
    auto renamed = rename_shot_list(db(), 3, asked);
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, stored) << asked;
  }
  // A rename to blank is refused and the old name stays, whereas creating a list with a blank name
  // falls back to "Liste", numbered like other names.
  EXPECT_EQ(rename_shot_list(db(), 3, " \t").error(), "boş liste adı");
  EXPECT_EQ(one("SELECT ad FROM cekim_listeleri WHERE id = 3"), "Yaz");

  EXPECT_EQ(make_list("  "), 4);
  EXPECT_EQ(make_list(""), 5);
  EXPECT_EQ(rows("SELECT ad FROM cekim_listeleri WHERE id > 3 ORDER BY id"),
            (Lines{"Liste", "Liste 2"}));
}

TEST_F(ShotListTest, SlotsAreCountedFromOneAndBlankNamesSkipped) {
  // The blank middle name takes no position, so "b" is stored at 2 and no gap is left. The names
  // and the template are trimmed.
  auto id = create_shot_list(db(), "Vlog", std::vector<std::string>{" a ", " ", "b"}, " vlog ", 7);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(slots(*id), (Lines{"1:1:a:-", "2:2:b:-"}));
  EXPECT_EQ(one("SELECT sablon || ' ' || created_at FROM cekim_listeleri"), "vlog 7");
  auto blank = create_shot_list(db(), "Boş", {}, "  ", 7);
  ASSERT_TRUE(blank);
  EXPECT_EQ(one("SELECT sablon FROM cekim_listeleri WHERE id = 2"), "-");

  // Adding a slot with a blank name stores a dash in its place, while renaming one to blank,
  // further down, is an error.
  auto added = add_slot(db(), *id, "  ");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(slots(*id).back(), std::to_string(*added) + ":3:\u2014:-");
  // The missing list is caught by the database's foreign key, so the caller sees its raw text and
  // no translated key.
  EXPECT_EQ(add_slot(db(), 99, "x").error(), "FOREIGN KEY constraint failed");

  EXPECT_EQ(rename_slot(db(), 1, "  ").error(), "boş kutucuk adı");
  EXPECT_TRUE(rename_slot(db(), 1, " açılış "));
  EXPECT_TRUE(rename_slot(db(), 404, "yok"));  // nothing to rename is no error
  EXPECT_EQ(slots(*id).front(), "1:1:açılış:-");
  EXPECT_TRUE(undo_rows().empty());  // creating, naming and adding are not undoable
}

TEST_F(ShotListTest, MovingASlotRenumbersTheList) {
  struct Case {
    std::int64_t sira;
    Lines order;  // slot ids after moving slot 4 of 1..5
  };
  // The target is the final position counted from 1. Values below 1 mean the first place and
  // values past the end the last, so 0 and -1 act like 1, and 99 acts like 5.
  const std::vector<Case> cases = {
      {1, {"4", "1", "2", "3", "5"}},  {0, {"4", "1", "2", "3", "5"}},
      {-1, {"4", "1", "2", "3", "5"}}, {99, {"1", "2", "3", "5", "4"}},
      {2, {"1", "4", "2", "3", "5"}},
  };
  for (const auto& c : cases) {
    // The slots have to go with their list, because the fixture inserts ids 1 to 5 again in each
    // round.
    sql("DELETE FROM cekim_listeleri");
    sql("INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'L', 1, 1)");
    sql("INSERT INTO cekim_kutucuklari (id, liste_id, sira, ad) VALUES (1, 1, 1, 'a'), (2, 1, 2, "
        "'b'), (3, 1, 3, 'c'), (4, 1, 4, 'd'), (5, 1, 5, 'e')");
    ASSERT_TRUE(move_slot(db(), 4, c.sira));
    EXPECT_EQ(rows("SELECT id FROM cekim_kutucuklari ORDER BY sira"), c.order) << c.sira;
    // Positions stay 1 to n without gaps after a move, whichever way the target was clamped.
    EXPECT_EQ(rows("SELECT sira FROM cekim_kutucuklari ORDER BY sira"),
              (Lines{"1", "2", "3", "4", "5"}));
  }
  // A missing slot is no error, and moves leave nothing in the undo log.
  EXPECT_TRUE(move_slot(db(), 404, 1));
  EXPECT_TRUE(undo_rows().empty());
}

TEST_F(ShotListTest, DeletionsRecordTheirSnapshotsInGroupsOfTheirOwn) {
  add_clips(3);
  const auto liste = make_list("Gün", {"a", "b", "c"});
  // Slot 2 is given a clip and the list a template, so that both snapshots have optional values to
  // carry.
  sql("UPDATE cekim_kutucuklari SET file_id = 2 WHERE id = 2");
  sql("UPDATE cekim_listeleri SET sablon = 'vlog'");
  ASSERT_TRUE(delete_slot(db(), 2, 200));
  // Slot 3 moves up from position 3 to 2. The list snapshot below therefore holds [3,2,"c",null],
  // the state at its own deletion, while the slot snapshot keeps the former position 2.
  EXPECT_EQ(slots(liste), (Lines{"1:1:a:-", "3:2:c:-"}));
  ASSERT_TRUE(delete_slot(db(), 2, 201));  // already gone: nothing recorded
  ASSERT_TRUE(delete_shot_list(db(), liste, 202));
  // Repeating a deletion succeeds without using up a group number: the two recorded groups are 1
  // and 2.
  ASSERT_TRUE(delete_shot_list(db(), liste, 203));
  EXPECT_EQ(one("SELECT COUNT(*) FROM cekim_kutucuklari"), "0");
  // The item column is k1, the id of the list, for both kinds. The slot's own id travels inside
  // its snapshot, together with the list's creation time, and each entry of kutucuklar reads id,
  // position, name, clip.
  EXPECT_EQ(
      undo_rows(),
      (Lines{
          "1 kutucuk_sil k1 "
          R"({"id":2,"liste_created_at":100,"sira":2,"ad":"b","file_id":2} -)",
          "2 cekim_listesi_sil k1 "
          R"({"ad":"Gün","sira":1,"created_at":100,"sablon":"vlog","kutucuklar":[[1,1,"a",null],[3,2,"c",null]]} -)"}));
}

TEST_F(ShotListTest, ReaderGivesListsWithTheirSlotsAndClips) {
  // An empty catalogue reads as an empty array and not as null.
  EXPECT_EQ(cekim_listesi::to_json(cekim_listesi::read_shot_lists(db()).value()),
            nlohmann::ordered_json::array());
  add_clips(2);
  // Titles are trimmed for display, and one made of blanks counts as none, so clip 2 is shown by
  // its file name.
  sql("UPDATE files SET title = '  Gün batımı ', duration_ms = 1500 WHERE id = 1");
  sql("UPDATE files SET title = '   ' WHERE id = 2");
  const auto a = make_list("A", {"x", "y", "z"});
  const auto b = make_list("B");
  sql("UPDATE cekim_kutucuklari SET file_id = 1 WHERE id = 1");
  sql("UPDATE cekim_kutucuklari SET file_id = 2 WHERE id = 2");
  const auto lists = cekim_listesi::to_json(cekim_listesi::read_shot_lists(db()).value());
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0]["id"], a);
  EXPECT_EQ(lists[0]["kutucuklar"][0]["klip"]["ad"], "Gün batımı");
  EXPECT_EQ(lists[0]["kutucuklar"][0]["klip"]["duration_ms"], 1500);
  EXPECT_EQ(lists[0]["kutucuklar"][1]["klip"]["ad"], "clip2.mov");
  // An empty slot still carries the key klip, with null as its value.
  EXPECT_TRUE(lists[0]["kutucuklar"][2]["klip"].is_null());
  // Comparing the dumped text also pins the order of the keys, and shows that an unset template is
  // null and a list without slots has an empty array.
  EXPECT_EQ(lists[1].dump(), R"({"id":)" + std::to_string(b) +
                                 R"(,"ad":"B","sira":2,"sablon":null,"kutucuklar":[]})");
}

class PlacementTest : public ShotListTest {
 protected:
  // The base set-up has to run first, as the clips and the list are written to its database. The
  // slots get ids and positions 1 to 5 and the same digits as names, so "2:2:2:7" is slot 2
  // holding clip 7.
  void SetUp() override {
    ShotListTest::SetUp();
    add_clips(12);
    liste_ = make_list("Plan", {"1", "2", "3", "4", "5"});
  }
  std::int64_t liste_ = 0;
};

TEST_F(PlacementTest, PlacingSwapsMovesOrDisplaces) {
  struct Case {
    const char* name;
    std::string before;  // SQL that fills slots
    Lines slots_after;
    Lines undo;
  };
  // An undo row reads group, kind, clip, slot before, slot after, and a slot reference is
  // slot:list:created_at. In the swap clip 7 goes from 5:1:100 to 2:1:100 and clip 9 the other
  // way, both in group 1, so that one undo takes back the pair. A dash stands for no slot.
  const std::vector<Case> cases = {
      {"swap with the clip's old slot",
       "UPDATE cekim_kutucuklari SET file_id = 9 WHERE id = 2;"
       "UPDATE cekim_kutucuklari SET file_id = 7 WHERE id = 5;",
       {"1:1:1:-", "2:2:2:7", "3:3:3:-", "4:4:4:-", "5:5:5:9"},
       {"1 kutucuk 7 5:1:100 2:1:100", "1 kutucuk 9 2:1:100 5:1:100"}},
      {"displaced clip leaves the list",
       "UPDATE cekim_kutucuklari SET file_id = 9 WHERE id = 2;",
       {"1:1:1:-", "2:2:2:7", "3:3:3:-", "4:4:4:-", "5:5:5:-"},
       {"1 kutucuk 7 - 2:1:100", "1 kutucuk 9 2:1:100 -"}},
      {"the same slot writes nothing",
       "UPDATE cekim_kutucuklari SET file_id = 7 WHERE id = 2;",
       {"1:1:1:-", "2:2:2:7", "3:3:3:-", "4:4:4:-", "5:5:5:-"},
       {}},
  };
  for (const auto& c : cases) {
    // Emptying eylemler lets the numbering start again, which is why each case expects group 1.
    sql("UPDATE cekim_kutucuklari SET file_id = NULL; DELETE FROM eylemler;");
    sql(c.before);
    // All cases make the same call, clip 7 into slot 2; what differs is who holds which slot
    // beforehand.
    auto placed = put_clip_in_slot(db(), 2, 7, 300);
    ASSERT_TRUE(placed) << c.name << ": " << placed.error();
    EXPECT_EQ(slots(liste_), c.slots_after) << c.name;
    EXPECT_EQ(undo_rows(), c.undo) << c.name;
  }
  // An unknown slot is answered with a translatable key, an unknown clip with the database's own
  // message. The latter must leave slot 3 empty.
  EXPECT_EQ(put_clip_in_slot(db(), 404, 7, 300).error(),
            R"(corvak:error:{"key":"error.backend.list_slot_missing"})");
  EXPECT_EQ(put_clip_in_slot(db(), 3, 999, 300).error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(one("SELECT COUNT(*) FROM cekim_kutucuklari WHERE id = 3 AND file_id IS NULL"), "1");
}

TEST_F(PlacementTest, DroppedClipsFillTheEmptySlotsBehindTheTarget) {
  struct Case {
    const char* name;
    std::string before;
    Ids ids;
    // First the clips that found no room, then the rejected ones. Dropping five clips with slots
    // 2, 3 and 5 free places three and answers {2, 0}.
    SlotDrop answer;
    Lines slots_after;
  };
  // Clip 12 in slot 4 stands in the way on purpose: the filling must step over it and not displace
  // it. Slot 1, before the target, is never filled by the drop, even when clips are left over.
  const std::string fourth = "UPDATE cekim_kutucuklari SET file_id = 12 WHERE id = 4;";
  const std::vector<Case> cases = {
      {"five onto 2 with 3 and 5 empty",
       fourth,
       {1, 2, 3, 4, 5},
       {2, 0},
       {"1:1:1:-", "2:2:2:1", "3:3:3:2", "4:4:4:12", "5:5:5:3"}},
      {"a clip already in the list stays and is not counted; repeats count once",
       fourth + "UPDATE cekim_kutucuklari SET file_id = 6 WHERE id = 1;",
       {1, 6, 2, 2, 3},
       {0, 0},
       {"1:1:1:6", "2:2:2:1", "3:3:3:2", "4:4:4:12", "5:5:5:3"}},
      {"rejected clips are left out, the first included",
       fourth + "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', "
                "'reject', 1), (3, 'state', 'reject', 1), (3, 'state', 'keep', 2);",
       {1, 2, 3},
       {0, 1},
       {"1:1:1:-", "2:2:2:2", "3:3:3:3", "4:4:4:12", "5:5:5:-"}},
      {"the first moves in from a later slot, emptying it for the rest",
       fourth + "UPDATE cekim_kutucuklari SET file_id = 8 WHERE id = 5;",
       {8, 9, 10},
       {0, 0},
       {"1:1:1:-", "2:2:2:8", "3:3:3:9", "4:4:4:12", "5:5:5:10"}},
      {"nothing dropped",
       fourth,
       {},
       {0, 0},
       {"1:1:1:-", "2:2:2:-", "3:3:3:-", "4:4:4:12", "5:5:5:-"}},
  };
  for (const auto& c : cases) {
    // The decisions go as well, or a clip rejected in one case would be left out of the next.
    sql("UPDATE cekim_kutucuklari SET file_id = NULL; DELETE FROM eylemler; DELETE FROM "
        "decisions;");
    sql(c.before);
    // The newest state decides about rejection: clip 3 was rejected and then kept, so it is
    // placed, while clip 1 is left out and clip 2 takes the target in its stead.
    auto drop = drop_clips_on_slot(db(), 2, c.ids, 300);
    ASSERT_TRUE(drop) << c.name << ": " << drop.error();
    EXPECT_EQ(*drop, c.answer) << c.name;
    EXPECT_EQ(slots(liste_), c.slots_after) << c.name;
    // A whole drop is one undo step however many clips it moves; an empty drop has none, hence at
    // most 1.
    EXPECT_LE(std::stoi(one("SELECT COUNT(DISTINCT grup) FROM eylemler")), 1) << c.name;
  }
  // The last case moved 8 from slot 5 to 2 and put 9 into 3: one group, in order.
  sql("UPDATE cekim_kutucuklari SET file_id = NULL; DELETE FROM eylemler;");
  sql(fourth + "UPDATE cekim_kutucuklari SET file_id = 8 WHERE id = 5;");
  ASSERT_TRUE(drop_clips_on_slot(db(), 2, {8, 9}, 300));
  EXPECT_EQ(undo_rows(), (Lines{"1 kutucuk 8 5:1:100 2:1:100", "1 kutucuk 9 - 3:1:100"}));
  EXPECT_EQ(drop_clips_on_slot(db(), 404, {1}, 300).error(),
            R"(corvak:error:{"key":"error.backend.list_slot_missing"})");
}

TEST_F(PlacementTest, AFailedRecordingLeavesNothingAndIsLogged) {
  // Slot 2 needs a clip here, because emptying an empty slot records nothing and could not fail.
  sql("UPDATE cekim_kutucuklari SET file_id = 9 WHERE id = 2");
  break_undo_log();
  EXPECT_EQ(put_clip_in_slot(db(), 2, 7, 300).error(), "eylemler bozuk");
  EXPECT_EQ(drop_clips_on_slot(db(), 1, {1, 2}, 300).error(), "eylemler bozuk");
  EXPECT_EQ(empty_slot(db(), 2, 300).error(), "eylemler bozuk");
  // The moves and their undo rows stand or fall together: a slot changed without a record could
  // not be undone. All three calls leave the slots as they were.
  EXPECT_EQ(slots(liste_), (Lines{"1:1:1:-", "2:2:2:9", "3:3:3:-", "4:4:4:-", "5:5:5:-"}));
  const auto logged = log_lines("hata");
  // One log entry per failed call, besides the error that the caller gets.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[0].find("çekim listesi geri alma kaydı yazılamadı: eylemler bozuk"),
            std::string::npos);
}

TEST_F(PlacementTest, EmptyingASlotRecordsOneMove) {
  sql("UPDATE cekim_kutucuklari SET file_id = 9 WHERE id = 2");
  ASSERT_TRUE(empty_slot(db(), 3, 300));    // already empty
  ASSERT_TRUE(empty_slot(db(), 404, 300));  // no such slot
  ASSERT_TRUE(empty_slot(db(), 2, 300));
  // Group 1 belongs to the third call, so the two calls without effect took no number.
  EXPECT_EQ(undo_rows(), (Lines{"1 kutucuk 9 2:1:100 -"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM cekim_kutucuklari WHERE file_id IS NOT NULL"), "0");
}

}  // namespace
}  // namespace corvak::katalog
