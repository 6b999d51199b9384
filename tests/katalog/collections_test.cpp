// Collections on a real catalogue: names that fold alike, shortcut slots,
// membership with the states it clears, renaming, deleting, and the undo
// rows of each change.
#include "katalog/collections.h"

#include <gtest/gtest.h>

#include "db/search_rows.h"
#include "komut/katalog/katalog_fixture.h"

namespace corvak::katalog {
namespace {

// Each test starts with four clips, which the code below addresses as ids 1 to 4. make() stamps
// its collections with 10, so rows written by later calls with 20 and up can be picked out by
// created_at.
class CollectionsTest : public testing::KatalogTest {
 protected:
  void SetUp() override {
    KatalogTest::SetUp();
    add_clips(4);
  }
  // yuva is only the slot asked for, and the id that comes back may belong to a collection that
  // was already there. The error is streamed only when the expectation fails, so id.error() is not
  // touched on success; a failure carries on with -1, which no collection has.
  std::int64_t make(const std::string& name, std::optional<std::int64_t> yuva = std::nullopt) {
    auto id = create_collection(db(), name, yuva, 10);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }
};

// The stored name stays the one given first: the later spellings return its id and write neither a
// collection nor an undo row.
TEST_F(CollectionsTest, ANameThatFoldsAlikeAnswersTheExistingCollection) {
  const std::int64_t id = make("istanbul");
  EXPECT_EQ(make("İstanbul"), id);
  // The trailing character is a no-break space, so trimming has to reach beyond ASCII blanks.
  EXPECT_EQ(make("  istanbul\u00a0"), id);
  EXPECT_EQ(make("ISTANBUL"), id);
  EXPECT_EQ(one("SELECT COUNT(*) FROM collections"), "1");
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"1 collection_create k1 - istanbul"}));
  // A new one is stored trimmed.
  const std::int64_t other = make(" Drone ");
  EXPECT_EQ(one("SELECT name FROM collections WHERE id = " + std::to_string(other)), "Drone");
  // Group 2 follows directly on group 1, which shows that the three repeated names took no undo
  // group.
  EXPECT_EQ(undo_rows().back(), "2 collection_create k2 - Drone");
}

// Slots run from 1 to 9. A preferred slot is used when it is in range and free; otherwise the
// lowest free one is taken. With 1 and 3 taken, asking for 3 gives 2; asking for 0 or 12 is out of
// range and falls back in the same way. With all nine taken the collection is still created, with
// a NULL slot, which the helper prints as "-".
TEST_F(CollectionsTest, ANewCollectionTakesThePreferredSlotOrTheLowestFree) {
  struct Case {
    std::vector<std::int64_t> taken;
    std::optional<std::int64_t> preferred;
    std::string slot;
  };
  const std::vector<Case> cases{
      {{1, 2}, 3, "3"}, {{1, 3}, 3, "2"},         {{1}, 0, "2"},
      {{}, 12, "1"},    {{2}, std::nullopt, "1"}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.taken) + " " + c.slot);
    // Without this the second case would find "yeni" from the first one and get that collection
    // back, slot and all, instead of creating a new one.
    sql("DELETE FROM collections");
    for (std::int64_t slot : c.taken)
      sql("INSERT INTO collections (name, created_at, yuva) VALUES ('k" + std::to_string(slot) +
          "', 1, " + std::to_string(slot) + ")");
    const std::int64_t id = make("yeni", c.preferred);
    EXPECT_EQ(one("SELECT yuva FROM collections WHERE id = " + std::to_string(id)), c.slot);
  }
}

TEST_F(CollectionsTest, FilingAClipClearsMaybeAndRejectInTheSameGroup) {
  const std::int64_t c = make("Seçme");  // group 1
  // Clip 1 is a maybe, clip 2 a reject that is already a member at position 1, and clip 3 a keep.
  // Between them they cover a state to clear, a clip already filed, and a state that filing must
  // leave alone.
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'maybe', 1), "
      "(2, 'state', 'reject', 1), (3, 'state', 'keep', 1);"
      "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (" +
      std::to_string(c) + ", 2, 1)");
  ASSERT_TRUE(db::refresh_search_rows(db(), Ids{2}));
  // Clip 1 is listed twice. It becomes a member once, so the order numbers go on without a gap: 2
  // keeps 1, 1 gets 2 and 3 gets 3. The clearing is not deduplicated: a NULL state row is written
  // for each mention of a maybe or reject clip, hence 1, 2, 1. Clip 2 is cleared although it was
  // already a member.
  ASSERT_TRUE(set_collection_membership(db(), c, {1, 2, 3, 1}, true, 20));
  EXPECT_EQ(rows("SELECT file_id, sort_order FROM collection_items ORDER BY sort_order"),
            (std::vector<std::string>{"2 1", "1 2", "3 3"}));
  EXPECT_EQ(rows("SELECT file_id, value FROM decisions WHERE created_at = 20 ORDER BY id"),
            (std::vector<std::string>{"1 -", "2 -", "1 -"}));
  const std::string k = std::to_string(c);
  // Membership rows come first, and only for clips that were really added, so clip 2 has none.
  // State rows follow. The second row for clip 1 again has "maybe" as its earlier value, not the
  // cleared one, so undoing either row leads back to the state from before the call.
  EXPECT_EQ(
      rows("SELECT grup, tur, file_id, onceki, sonraki FROM eylemler WHERE grup = 2"),
      (std::vector<std::string>{"2 collection 1 " + k + " 1", "2 collection 3 " + k + " 1",
                                "2 state 1 maybe -", "2 state 2 reject -", "2 state 1 maybe -"}));
  // Taking out: only members change; non-members write nothing.
  ASSERT_TRUE(set_collection_membership(db(), c, {4, 3}, false, 21));
  // Clip 4 was never a member, so this call takes no group number and group 3 stays the last one.
  ASSERT_TRUE(set_collection_membership(db(), c, {4}, false, 22));
  EXPECT_EQ(rows("SELECT grup, tur, file_id, onceki, sonraki FROM eylemler WHERE grup > 2"),
            (std::vector<std::string>{"3 collection 3 " + k + " 0"}));
  // Clips 1 and 2 remain members, so their search rows carry the collection name; clip 3 lost it
  // when it was taken out. The query without the cedilla still matches "Seçme".
  EXPECT_EQ(one("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'secme'"), "2");
}

TEST_F(CollectionsTest, AMembershipChangeIsAllOrNothing) {
  const std::int64_t c = make("Seçme");
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (1, 'state', 'maybe', 1)");
  // A collection that does not exist, and a clip that does not exist.
  EXPECT_FALSE(set_collection_membership(db(), 999, {1}, true, 20));
  // Clip 1 could be filed on its own, but the unknown clip 99 in the same list takes it down too.
  EXPECT_FALSE(set_collection_membership(db(), c, {1, 99}, true, 20));
  // Broken only after the collection is made, so the creation has its undo row and the next
  // failure comes from recording alone.
  break_undo_log();
  auto failed = set_collection_membership(db(), c, {1}, true, 20);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "eylemler bozuk");
  EXPECT_EQ(one("SELECT COUNT(*) FROM collection_items"), "0");
  // The one row is the seeded "maybe". A second would mean that the clearing had outlived the
  // failed call.
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler"), "1");  // the creation only
  // A single error line for three failed calls: the unknown collection and the unknown clip are
  // returned to the caller without being logged as a recording failure.
  const auto errors = log_lines("hata");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("set_in_collection geri alma kaydı yazılamadı: eylemler bozuk"),
            std::string::npos);
}

TEST_F(CollectionsTest, SwappingMovesASlotToTheCollectionWithout) {
  const std::int64_t a = make("A", 2);
  sql("UPDATE collections SET yuva = NULL WHERE id <> " + std::to_string(a));
  const std::int64_t b = make("B");
  // B was given slot 1 on creation, the lowest free one. Clearing it sets up the one-sided swap,
  // where slot 2 moves to B and A is left with none.
  sql("UPDATE collections SET yuva = NULL WHERE id = " + std::to_string(b));
  const std::int64_t c = make("C", 5);
  ASSERT_TRUE(swap_collection_slots(db(), a, b));
  EXPECT_EQ(rows("SELECT name, yuva FROM collections ORDER BY id"),
            (std::vector<std::string>{"A -", "B 2", "C 5"}));
  // Both sides hold a slot now, so 2 and 5 change places.
  ASSERT_TRUE(swap_collection_slots(db(), b, c));
  EXPECT_EQ(rows("SELECT name, yuva FROM collections ORDER BY id"),
            (std::vector<std::string>{"A -", "B 5", "C 2"}));
  // Swapping a collection with itself succeeds and changes nothing. With an unknown partner the
  // swap fails, and B must still have its slot 5 afterwards.
  ASSERT_TRUE(swap_collection_slots(db(), a, a));
  auto missing = swap_collection_slots(db(), b, 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(rows("SELECT name, yuva FROM collections ORDER BY id"),
            (std::vector<std::string>{"A -", "B 5", "C 2"}));
}

TEST_F(CollectionsTest, RenamingRefusesANameAnotherCollectionFoldsTo) {
  const std::int64_t gece = make("Gece");
  const std::int64_t drone = make("DRONE");
  // All three fold to the name of the other collection, whether they differ from it in case, in
  // blanks or not at all.
  for (const char* name : {"Drone", " drone ", "DRONE"}) {
    auto duplicate = rename_collection(db(), gece, name, 30);
    ASSERT_FALSE(duplicate) << name;
    // The error is a prefix followed by JSON with a message key, and it is compared as a whole, so
    // a change to the prefix or the key breaks this test.
    EXPECT_EQ(duplicate.error(),
              R"(corvak:error:{"key":"error.backend.duplicate_collection_name"})");
  }
  // Its own name in another case is allowed, and recorded.
  ASSERT_TRUE(rename_collection(db(), drone, " Drone", 31));
  // Blank or unchanged names change nothing; a missing collection is an error.
  ASSERT_TRUE(rename_collection(db(), drone, "  ", 32));
  ASSERT_TRUE(rename_collection(db(), drone, "Drone", 33));
  auto missing = rename_collection(db(), 999, "X", 34);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_EQ(rows("SELECT name FROM collections ORDER BY id"),
            (std::vector<std::string>{"Gece", "Drone"}));
  // Of all the attempts only one takes a group, number 3. It records the trimmed name "Drone",
  // which is also why renaming to "Drone" afterwards counts as unchanged.
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"1 collection_create k1 - Gece",
                                                   "2 collection_create k2 - DRONE",
                                                   "3 collection_rename k2 DRONE Drone"}));
}

TEST_F(CollectionsTest, DeletingRecordsTheCollectionThenItsMembers) {
  const std::int64_t c = make("Sahil");
  // Filed in the order 3, 1, 2, while the deletion below lists its members as 1, 2, 3.
  ASSERT_TRUE(set_collection_membership(db(), c, {3, 1, 2}, true, 20));
  EXPECT_EQ(one("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'sahil'"), "3");
  ASSERT_TRUE(delete_collection(db(), c, 40));
  const std::string k = std::to_string(c);
  // A row has either a clip or a collection as its target, so COALESCE shows both in one column,
  // the collection with a "k" in front. The first row keeps the name as its earlier value and each
  // member row keeps the collection id: together they hold what is needed to build the collection
  // again. Creation was group 1 and filing group 2.
  EXPECT_EQ(rows("SELECT grup, tur, COALESCE(file_id, 'k' || koleksiyon_id), onceki, sonraki, "
                 "created_at FROM eylemler WHERE grup = 3 ORDER BY id"),
            (std::vector<std::string>{"3 collection_delete k" + k + " Sahil - 40",
                                      "3 collection_delete_member 1 " + k + " - 40",
                                      "3 collection_delete_member 2 " + k + " - 40",
                                      "3 collection_delete_member 3 " + k + " - 40"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM collections"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM collection_items"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'sahil'"), "0");
  // A collection that does not exist: nothing written, no error.
  ASSERT_TRUE(delete_collection(db(), c, 41));
  EXPECT_EQ(one("SELECT MAX(grup) FROM eylemler"), "3");
}

TEST_F(CollectionsTest, AFailedDeletionLeavesNoUndoRowsBehind) {
  const std::int64_t c = make("Sahil");
  ASSERT_TRUE(set_collection_membership(db(), c, {1, 2}, true, 20));
  // The trigger aborts only the delete on collections itself, so whatever the deletion has written
  // before that step must be rolled back. The text given to RAISE comes back as the error.
  sql("CREATE TEMP TRIGGER silinmez BEFORE DELETE ON collections BEGIN SELECT RAISE(ABORT, "
      "'silinemez'); END");
  auto failed = delete_collection(db(), c, 40);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "silinemez");
  // Still there with its members, and no live deletion group to undo.
  EXPECT_EQ(one("SELECT COUNT(*) FROM collection_items"), "2");
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler WHERE tur LIKE 'collection_delete%'"), "0");
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(CollectionsTest, CountsHoldOnlyClipsInTheLibrary) {
  const std::int64_t a = make("A", 4);
  const std::int64_t b = make("B");
  ASSERT_TRUE(set_collection_membership(db(), a, {1, 2, 3}, true, 20));
  // A removed clip keeps its row in files and its membership, so A still has three members but
  // counts two.
  sql("UPDATE files SET deleted_at = 5 WHERE id = 2");
  auto listed = list_collections_with_counts(db());
  ASSERT_TRUE(listed);
  // B has no clips and is listed with 0 rather than left out. Its slot is 1, the lowest free one,
  // since A asked for 4.
  EXPECT_EQ(*listed, (std::vector<search::FilterChip>{{a, "", "A", 2, std::nullopt, 4},
                                                      {b, "", "B", 0, std::nullopt, 1}}));
  EXPECT_EQ(collection_slot(db(), a).value(), 4);
  EXPECT_FALSE(collection_slot(db(), 999));
}

}  // namespace
}  // namespace corvak::katalog
