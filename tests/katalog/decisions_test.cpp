// States and ratings on a real catalogue: the current value, the side effects
// of "maybe" and "reject", the undo group of each decision, and what stays
// when recording fails.
#include "katalog/decisions.h"

#include <gtest/gtest.h>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "komut/katalog/katalog_fixture.h"
#include "olcum/decision_measure.h"
#include "runtime/usage_counts.h"

namespace corvak::katalog {
namespace {

// Seeding is a separate step and not part of SetUp: tests that only look at values call add_clips
// alone and have no collections or slots in the way.
class DecisionsTest : public testing::KatalogTest {
 protected:
  // Clip 1 in collections 5 and 6 and in slot 12 of list 3 (made at 77);
  // clip 2 in collection 5 and slot 13.
  void seed() {
    add_clips(3);
    sql("INSERT INTO collections (id, name, created_at) VALUES (5, 'Drone', 1), (6, 'Gece', 1);"
        "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (5, 1, 1), "
        "(6, 1, 1), (5, 2, 2);"
        "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (3, 'Gün 1', 0, 77);"
        "INSERT INTO cekim_kutucuklari (id, liste_id, sira, ad, file_id) VALUES (12, 3, 1, "
        "'Geniş', 1), (13, 3, 2, 'Yakın', 2)");
    // The rows above went in through plain SQL, so the search rows are refreshed by hand to carry
    // the collection names. An ASSERT in a helper returns from the helper only; the calling test
    // goes on after a failure here.
    ASSERT_TRUE(db::refresh_search_rows(db(), Ids{1, 2, 3}));
  }
  // Tells three cases apart: "<no file>" when the answer has no entry for the id, "-" when the
  // clip is there without a state, and otherwise the state text.
  std::string state_of(std::int64_t id) {
    auto states = file_state_flags(db(), {id});
    EXPECT_TRUE(states);
    auto it = states->find(id);
    return it == states->end() ? "<no file>" : it->second.value_or("-");
  }
};

TEST_F(DecisionsTest, ARejectLeavesCollectionsAndSlotsInOneGroup) {
  seed();
  ASSERT_TRUE(set_state_for_files(db(), {1}, "reject", 100));
  EXPECT_EQ(rows("SELECT file_id, kind, value, created_at FROM decisions"),
            (std::vector<std::string>{"1 state reject 100"}));
  EXPECT_EQ(rows("SELECT collection_id, file_id FROM collection_items ORDER BY 1"),
            (std::vector<std::string>{"5 2"}));
  EXPECT_EQ(rows("SELECT id, file_id FROM cekim_kutucuklari ORDER BY id"),
            (std::vector<std::string>{"12 -", "13 2"}));
  // Each row reads group, kind, target, earlier value, later value. "5 0" is collection 5 with
  // membership now off. "12:3:77" is slot 12 of list 3, together with the time that list was made.
  // The decision comes first, then the collections by id, then the slot, all in group 1 so that
  // one undo takes back the whole reject.
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"1 state 1 - reject", "1 collection 1 5 0",
                                                   "1 collection 1 6 0", "1 kutucuk 1 12:3:77 -"}));
  // Collection names are searchable: the clip no longer carries them.
  EXPECT_EQ(one("SELECT COUNT(*) FROM search_fts WHERE search_fts MATCH 'drone'"), "1");
}

// "maybe" takes the clip out of its collections but leaves it in its slot; only "reject" empties
// slots as well. The comparison is exact: "Reject" and "reject " with a trailing blank are stored
// just as they are given and have no side effects. A null state writes a row too, recorded as "-
// -".
TEST_F(DecisionsTest, OnlyExactMaybeAndRejectHaveSideEffects) {
  struct Case {
    std::optional<std::string> state;
    std::vector<std::string> memberships;
    std::vector<std::string> slots;
    std::vector<std::string> undo;
  };
  const std::vector<std::string> all_members{"5 1", "5 2", "6 1"};
  const std::vector<std::string> all_slots{"12 1", "13 2"};
  const std::vector<Case> cases{
      {"maybe",
       {"5 2"},
       all_slots,
       {"1 state 1 - maybe", "1 collection 1 5 0", "1 collection 1 6 0"}},
      {"keep", all_members, all_slots, {"1 state 1 - keep"}},
      {std::nullopt, all_members, all_slots, {"1 state 1 - -"}},
      {"Reject", all_members, all_slots, {"1 state 1 - Reject"}},
      {"reject ", all_members, all_slots, {"1 state 1 - reject "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.value_or("null"));
    // Run again for each case, because seed() inserts fixed ids and each expected undo list starts
    // from an empty log at group 1.
    SetUp();
    seed();
    ASSERT_TRUE(set_state_for_files(db(), {1}, c.state, 100));
    EXPECT_EQ(state_of(1), c.state.value_or("-"));
    EXPECT_EQ(rows("SELECT collection_id, file_id FROM collection_items ORDER BY 1, 2"),
              c.memberships);
    EXPECT_EQ(rows("SELECT id, file_id FROM cekim_kutucuklari ORDER BY id"), c.slots);
    EXPECT_EQ(undo_rows(), c.undo);
  }
}

TEST_F(DecisionsTest, RepeatsAndUnchangedStatesStillWriteTheirRows) {
  seed();
  ASSERT_TRUE(set_state_for_files(db(), {3}, "keep", 100));
  // The clip is named twice and gets two rows, both in group 2 and both with "keep" as the earlier
  // value. Neither the repeat nor the unchanged state is skipped.
  ASSERT_TRUE(set_state_for_files(db(), {3, 3}, "keep", 101));
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "3");
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"1 state 3 - keep", "2 state 3 keep keep",
                                                   "2 state 3 keep keep"}));
  // Nothing asked, nothing written, and no group taken.
  ASSERT_TRUE(set_state_for_files(db(), {}, "keep", 102));
  // Two calls took groups 1 and 2, so 3 is still free after the empty call.
  EXPECT_EQ(next_undo_group(db()), 3);
}

TEST_F(DecisionsTest, TheCurrentValueIsTheNewestRowById) {
  add_clips(3);
  // Clip 1: keep, then cleared. Clip 2: reject written later in time but
  // with a lower id than keep. Clip 3: nothing.
  sql("INSERT INTO decisions (id, file_id, kind, value, created_at) VALUES "
      "(1, 1, 'state', 'keep', 10), (2, 1, 'state', NULL, 11), "
      "(3, 2, 'state', 'reject', 99), (4, 2, 'state', 'keep', 20), "
      "(5, 2, 'rating', '4', 20), (6, 1, 'rating', '2', 1)");
  // Id 99 has no clip and is absent from the answer, while clip 3 is present with a null value.
  // Callers can thus tell an unknown id from a clip without a decision.
  auto states = file_state_flags(db(), {1, 2, 3, 99});
  ASSERT_TRUE(states);
  // For clip 2 row 4 wins over row 3, although its time 20 is before 99. For clip 1 the newest
  // state row holds NULL, which hides the older "keep" instead of falling back to it.
  EXPECT_EQ(*states, (ValueMap{{1, std::nullopt}, {2, "keep"}, {3, std::nullopt}}));
  auto ratings = current_ratings(db(), {1, 2, 3});
  ASSERT_TRUE(ratings);
  // Ratings and states share the table but are looked up by kind: row 5 is newer than clip 2's
  // "keep" and does not replace it.
  EXPECT_EQ(*ratings, (ValueMap{{1, "2"}, {2, "4"}, {3, std::nullopt}}));
  EXPECT_TRUE(file_state_flags(db(), {})->empty());
}

TEST_F(DecisionsTest, RatingsOfOneOrMoreAreStoredOthersClear) {
  add_clips(2);
  // All four rounds use the same time, 50, so only the row id decides which rating is current. 7
  // is stored as it is, so there is no cap at five; 0 and -3 both write NULL.
  for (std::int64_t value : {7, 0, -3, 1}) ASSERT_TRUE(set_rating(db(), {1, 2}, value, 50));
  EXPECT_EQ(rows("SELECT file_id, value FROM decisions WHERE kind = 'rating' ORDER BY id"),
            (std::vector<std::string>{"1 7", "2 7", "1 -", "2 -", "1 -", "2 -", "1 1", "2 1"}));
  // Round three clears a rating that is already clear and still takes group 3 with "- -". Round
  // four then has "-" as its earlier value, not the 7 from round one.
  EXPECT_EQ(undo_rows(),
            (std::vector<std::string>{"1 rating 1 - 7", "1 rating 2 - 7", "2 rating 1 7 -",
                                      "2 rating 2 7 -", "3 rating 1 - -", "3 rating 2 - -",
                                      "4 rating 1 - 1", "4 rating 2 - 1"}));
}

TEST_F(DecisionsTest, NothingOfTheEditStaysWhenRecordingFails) {
  seed();
  // After seeding, so the decision, the memberships and the slot can all be changed and only the
  // recording fails. Each of them is checked below to be back as it was.
  break_undo_log();
  auto done = set_state_for_files(db(), {1}, "reject", 100);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "eylemler bozuk");
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "0");
  EXPECT_EQ(rows("SELECT collection_id, file_id FROM collection_items ORDER BY 1, 2"),
            (std::vector<std::string>{"5 1", "5 2", "6 1"}));
  EXPECT_EQ(one("SELECT file_id FROM cekim_kutucuklari WHERE id = 12"), "1");
  EXPECT_FALSE(db().in_transaction());
  const auto errors = log_lines("hata");
  ASSERT_EQ(errors.size(), 1u);
  // The line names the action that could not be recorded, here set_state, along with the database
  // error.
  EXPECT_NE(errors[0].find("set_state geri alma kaydı yazılamadı: eylemler bozuk"),
            std::string::npos)
      << errors[0];

  // Ratings go by the same rule: with the log still broken, no rating row is kept.
  auto rating = set_rating(db(), {1}, 3, 100);
  EXPECT_FALSE(rating);
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "0");
}

TEST_F(DecisionsTest, AnIdWithoutAClipFailsTheWholeDecision) {
  seed();
  // Clip 1 is valid and would lose two memberships. All three seeded memberships must still be
  // there, so its side effects are undone along with its decision.
  auto done = set_state_for_files(db(), {1, 99}, "reject", 100);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM collection_items"), "3");
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler"), "0");
}

TEST_F(DecisionsTest, SlotsAreClearedInIdOrderAndTurnIntoSlotReferences) {
  seed();
  sql("INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (4, 'Gün 2', 1, 88);"
      "INSERT INTO cekim_kutucuklari (id, liste_id, sira, ad, file_id) VALUES (9, 4, 1, 'A', 1)");
  // The order is that of the clips given, then slot id within a clip: clip 2 with slot 13 first,
  // then clip 1 with 9 before 12, although 12 was inserted earlier.
  auto moves = clear_shot_list_slots_for_file(db(), {2, 1});
  ASSERT_TRUE(moves);
  // The fields are the slot left, the slot taken (none when clearing), the clip, the list and the
  // time the list was made.
  EXPECT_EQ(*moves, (std::vector<SlotMove>{{13, std::nullopt, 2, 3, 77},
                                           {9, std::nullopt, 1, 4, 88},
                                           {12, std::nullopt, 1, 3, 77}}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM cekim_kutucuklari WHERE file_id IS NOT NULL"), "0");
  // A move from slot to slot writes both ends with the same list part: 9 and 14 in list 4 made at
  // 88 give "9:4:88" and "14:4:88". When a slot is only cleared, the later value is null, as in
  // the reject test.
  EXPECT_EQ(slot_move_undo_record({9, 14, 1, 4, 88}),
            (UndoRecord{"kutucuk", "9:4:88", "14:4:88", 1}));
}

TEST_F(DecisionsTest, SeveralDecisionsAndExtraRowsAreOneGroup) {
  seed();
  // The decision without clips is passed over. The others run in the order given, each followed by
  // its own side effects, and the extra rows come last.
  auto group = set_states_in_savepoint(db(), {{{}, "keep"}, {{3}, "keep"}, {{2}, "reject"}},
                                       {{"note", "eski", "yeni", 3}}, 100);
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ(*group, 1);
  EXPECT_EQ(undo_rows(), (std::vector<std::string>{"1 state 3 - keep", "1 state 2 - reject",
                                                   "1 collection 2 5 0", "1 kutucuk 2 13:3:77 -",
                                                   "1 note 3 eski yeni"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions WHERE created_at = 100"), "2");
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(DecisionsTest, OnlyEmptyDecisionsWriteNothingAndCloseTheSavepoint) {
  seed();
  auto none = set_states_in_savepoint(db(), {{{}, "keep"}, {{}, std::nullopt}}, {}, 101);
  ASSERT_TRUE(none) << none.error();
  // 0 stands for "no group taken"; real groups start at 1.
  EXPECT_EQ(*none, 0);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "0");
  // Extra rows alone still make a group.
  EXPECT_EQ(set_states_in_savepoint(db(), {}, {{"note", std::nullopt, "x", 1}}, 102).value(), 1);
}

TEST_F(DecisionsTest, AFailingDecisionOrUndoLogKeepsNothingOfTheAction) {
  seed();
  // The second decision names a clip that is not there.
  auto failed = set_states_in_savepoint(db(), {{{1}, "keep"}, {{99}, "keep"}}, {}, 102);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(db().in_transaction());
  // The first decision was valid and already carried out when the second failed, so it has to be
  // rolled back as well.
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM eylemler"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM collection_items"), "3");

  // The failed call left the seeded data as it was, so the second half can use it again. This time
  // the decision itself succeeds and only its undo rows cannot be written.
  break_undo_log();
  auto unlogged = set_states_in_savepoint(db(), {{{2}, "reject"}}, {}, 103);
  ASSERT_FALSE(unlogged);
  EXPECT_EQ(unlogged.error(), "eylemler bozuk");
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM collection_items"), "3") << "the side effects go too";
}

TEST_F(DecisionsTest, InsideACallersSavepointTheCallerDecides) {
  seed();
  // An outermost SAVEPOINT opens a transaction in SQLite, and releasing one nested inside it
  // commits nothing. The call may therefore succeed without making its rows permanent.
  ASSERT_TRUE(db().exec("SAVEPOINT corvak_islem"));
  auto group = set_states_in_savepoint(db(), {{{3}, "maybe"}}, {}, 104);
  ASSERT_TRUE(group) << group.error();
  EXPECT_TRUE(db().in_transaction());
  // The rollback must take the reported "maybe" with it. Had the call committed by itself, the
  // decision would still be in the table.
  db::rollback_savepoint(db());
  EXPECT_EQ(one("SELECT COUNT(*) FROM decisions"), "0");
}

// Works on a real database file, since the question is what a second connection can see.
TEST(StateDecisionFile, TheReleasedActionIsOnDiskForAnotherConnection) {
  corvak::testing::TempDir dir;
  const auto file = dir.path() / "corvak.db";
  auto opened = db::Connection::open(file, db::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(db::migrate_catalogue(*opened, db::PreMigrationBackup::NotWanted));
  // In WAL mode a reader can work while the first connection stays open.
  ASSERT_TRUE(
      opened->exec("PRAGMA journal_mode = WAL; INSERT INTO files (id, path, file_name, "
                   "size, created_at) VALUES (1, '/m/a.mov', 'a.mov', 1, 1)"));
  auto group = set_states_in_savepoint(*opened, {{{1}, "keep"}}, {}, 200);
  ASSERT_TRUE(group) << group.error();
  // Another connection sees committed data only, so finding the rows here shows that releasing the
  // savepoint ended the transaction.
  auto other = db::Connection::open(file, db::OpenMode::ReadOnly);
  ASSERT_TRUE(other);
  EXPECT_EQ(testing::row_texts(*other, "SELECT value, created_at FROM decisions"),
            std::vector<std::string>{"keep 200"});
  EXPECT_EQ(testing::row_texts(*other, "SELECT grup, tur FROM eylemler"),
            std::vector<std::string>{"1 state"});
}

TEST_F(DecisionsTest, PendingChipChecksAreCountedByTheDecileOfTheStoredScore) {
  add_clips(3);
  // Clip 1 has only puan, clip 2 only oy_payi, and clip 3 has both with very different values. For
  // sense_gece clip 1 has a row without either number, and clip 2 has no row at all.
  sql("INSERT INTO sense_karar_izi (file_id, anahtar, oy_payi, ort_marj, puan, surum) VALUES "
      "(1, 'sense_deniz', NULL, 0, 0.42, 'v'), (2, 'sense_deniz', 1.0, 0, NULL, 'v'), "
      "(3, 'sense_deniz', -0.3, 0, 0.9, 'v'), (1, 'sense_gece', NULL, 0, NULL, 'v')");
  (void)take_pending_chip_checks();
  const std::vector<ChipCheck> checks{{1, "sense_deniz"}, {2, "sense_deniz"}, {3, "sense_deniz"},
                                      {1, "sense_gece"},  {2, "sense_gece"},  {1, "sense_deniz"}};
  ASSERT_TRUE(queue_chip_checks(checks));
  // The counters are shared and may already hold counts, so the test compares differences. A key
  // missing from the snapshot counts as 0.
  const auto before = usage_counts_snapshot();
  olcum::count_chip_checks(db());
  auto added = [&](const std::string& key) {
    auto it = before.find(key);
    return usage_count(key) - (it == before.end() ? 0 : it->second);
  };
  // 0.42 falls in decile 4 and clip 1 was queued twice. oy_payi goes before puan: clip 3 lands in
  // 0 because of -0.3, not in 9 because of 0.9. Both ends are clamped, so 1.0 counts as 9 and a
  // negative value as 0. A score that is null or has no row goes to "na".
  EXPECT_EQ(added("cip.sense_deniz.dogru.4"), 2u);
  EXPECT_EQ(added("cip.sense_deniz.dogru.9"), 1u);
  EXPECT_EQ(added("cip.sense_deniz.dogru.0"), 1u);
  EXPECT_EQ(added("cip.sense_gece.dogru.na"), 2u);
  // Counting empties the queue, so the same checks are not counted twice.
  EXPECT_TRUE(take_pending_chip_checks().empty());
}

}  // namespace
}  // namespace corvak::katalog
