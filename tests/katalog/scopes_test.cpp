// Selection scopes over a catalogue holding every combination of state,
// collection, shot-list slot, export and removal.
#include "katalog/scopes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "katalog/views.h"
#include "komut/katalog/katalog_fixture.h"

namespace corvak::katalog {
namespace {

using testing::KatalogTest;

// One clip's place in the test matrix: its newest state and four independent facts. The expected
// sets are worked out from these fields in plain C++, which gives a second reading of the rules to
// hold against the SQL.
struct Combo {
  std::string state;  // "", "keep", "maybe", "reject", "cleared" (newest state NULL)
  bool in_collection = false, in_slot = false, exported = false, removed = false;
};

class ScopesTest : public KatalogTest {
 protected:
  // Clip ids 1..n, one per combination.
  std::map<std::int64_t, Combo> build_every_combination() {
    // One collection, one list and one export, each with id 1, are enough, because the
    // expectations ask only whether a clip has such a link, not which one. They go in first so
    // that the item rows below have something to refer to.
    sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'K', 1);"
        "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'L', 0, 1);"
        "INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '/out', 'copy', 1, "
        "1)");
    std::map<std::int64_t, Combo> combos;
    std::int64_t id = 0;
    // Five states times sixteen bit patterns give 80 clips, of which the 40 with bit 8 clear are
    // live.
    for (const char* state : {"", "keep", "maybe", "reject", "cleared"})
      for (int bits = 0; bits < 16; ++bits) {
        // Ids follow from the loops as 16 * state index + bits + 1. For "keep" (index 1) and bits
        // 5, which is collection plus export, the id is 16 + 5 + 1 = 22.
        const Combo c{state, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
        const std::string i = std::to_string(++id);
        sql("INSERT INTO files (id, path, file_name, size, created_at, deleted_at) VALUES (" + i +
            ", '/m/" + i + ".mov', '" + i + ".mov', 1, 1, " + (c.removed ? "5" : "NULL") + ")");
        // Each decided clip gets an older row that disagrees with the newest, except for "maybe",
        // where both agree. A condition that read the first row, or passed over the NULL one,
        // would put these clips in the wrong scope.
        if (c.state == "cleared")
          sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + i +
              ", 'state', 'reject', 1), (" + i + ", 'state', NULL, 2)");
        else if (!c.state.empty())
          sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + i +
              ", 'state', 'maybe', 1), (" + i + ", 'state', '" + c.state + "', 2)");
        if (c.in_collection)
          sql("INSERT INTO collection_items (collection_id, file_id) VALUES (1, " + i + ")");
        // The clip id doubles as the position, so no two slots of the list share one.
        if (c.in_slot)
          sql("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, " + i +
              ", 's', " + i + ")");
        if (c.exported)
          sql("INSERT INTO export_items (export_id, file_id, old_path, new_path) VALUES (1, " + i +
              ", 'a', 'b')");
        combos[id] = c;
      }
    return combos;
  }

  // The condition must name the clip as f. The brackets round it matter: without them an OR inside
  // the condition would bind looser than the deleted_at test and let removed clips in.
  std::set<std::int64_t> selected(const std::string& condition) {
    std::set<std::int64_t> ids;
    for (const auto& r :
         rows("SELECT f.id FROM files f WHERE f.deleted_at IS NULL AND (" + condition + ")"))
      ids.insert(std::stoll(r));
    return ids;
  }
  std::set<std::int64_t> scope(const std::string& keyword) {
    auto condition = scope_condition_sql(keyword);
    // EXPECT and not ASSERT, since the fatal macros return void and cannot stand in a function
    // with a result. An unknown keyword therefore fails the test and goes on with an empty set.
    EXPECT_TRUE(condition) << keyword;
    return condition ? selected(*condition) : std::set<std::int64_t>{};
  }
};

TEST_F(ScopesTest, TheFixedTextsAndUnknownKeywords) {
  const std::string state(current_state_sql);
  // Each text that uses NOT IN also deals with NULL, by COALESCE or by IS NULL OR. In SQL, NULL
  // NOT IN (...) is NULL and not true, so undecided clips would otherwise drop out of folders,
  // teslim and sirada.
  const std::vector<std::pair<std::string, std::string>> exact{
      {"all", "1 = 1"},
      {"maybe", state + " = 'maybe'"},
      {"reject", state + " = 'reject'"},
      {"reviewed", state + " IS NOT NULL"},
      {"folders",
       std::string(foldered_sql) + " AND COALESCE(" + state + ", '') NOT IN ('reject', 'maybe')"},
      {"teslim", "EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = f.id) AND NOT (" +
                     std::string(foldered_sql) + ") AND (" + state + " IS NULL OR " + state +
                     " NOT IN ('maybe','reject'))"},
      {"sirada", "NOT (" + std::string(foldered_sql) + " OR " + std::string(exported_sql) +
                     ") AND COALESCE(" + state + ", '') NOT IN ('maybe', 'reject')"},
      {"liste_maybe", state + " = 'maybe' AND " + std::string(slot_sql)},
  };
  for (const auto& [keyword, text] : exact)
    EXPECT_EQ(scope_condition_sql(keyword), text) << keyword;
  // Keywords match exactly, with no trimming and no folding of case. "klasorlenen" is a field of
  // the library totals, but no keyword.
  for (const char* unknown : {"Maybe", " maybe", "maybe ", "", "ALL", "klasorlenen", "x"})
    EXPECT_EQ(scope_condition_sql(unknown), std::nullopt) << '"' << unknown << '"';
}

TEST_F(ScopesTest, FiveBucketsPartitionTheLiveClipsAsTheRulesSay) {
  const auto combos = build_every_combination();
  std::map<std::string, std::set<std::int64_t>> expected;
  for (const auto& [id, c] : combos) {
    if (c.removed) continue;
    const bool decided_out = c.state == "maybe" || c.state == "reject";
    const bool foldered = c.in_collection || c.in_slot;
    expected["all"].insert(id);
    if (c.state == "maybe") expected["maybe"].insert(id);
    if (c.state == "reject") expected["reject"].insert(id);
    // "cleared" is absent on purpose: its newest state is NULL, so the clip counts as not reviewed
    // and goes on to the buckets of undecided clips.
    if (c.state == "keep" || decided_out) expected["reviewed"].insert(id);
    if (!decided_out && foldered) expected["folders"].insert(id);
    if (!decided_out && !foldered && c.exported) expected["teslim"].insert(id);
    // The live clips split as 8 reject, 8 maybe, 18 folders, 3 teslim and 3 sirada, which makes
    // 40.
    if (!decided_out && !foldered && !c.exported) expected["sirada"].insert(id);
    if (c.state == "maybe" && c.in_slot) expected["liste_maybe"].insert(id);
    // These clips lie in folders too, since a slot counts as foldered, so this scope is no sixth
    // bucket.
    if (!decided_out && c.in_slot && !c.in_collection && !c.exported)
      expected["liste_sirada"].insert(id);
  }
  for (const auto& [keyword, ids] : expected) EXPECT_EQ(scope(keyword), ids) << keyword;
  // The loop above compares just the keywords that received a clip, so this proves that
  // liste_sirada was among them.
  EXPECT_FALSE(expected["liste_sirada"].empty());

  std::set<std::int64_t> seen;
  std::size_t total = 0;
  for (const char* bucket : {"reject", "maybe", "folders", "teslim", "sirada"}) {
    const auto ids = scope(bucket);
    total += ids.size();
    seen.insert(ids.begin(), ids.end());
  }
  // Equal sets show that no live clip is left out; the equal sum below shows that none is counted
  // twice. Either check alone would miss the other mistake.
  EXPECT_EQ(seen, expected["all"]);
  EXPECT_EQ(total, expected["all"].size()) << "a clip lies in two buckets";

  // The totals must agree with the scopes bucket by bucket, so a changed rule has to reach both.
  auto totals = library_totals(db());
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->count, static_cast<std::int64_t>(expected["all"].size()));
  EXPECT_EQ(totals->reddedilen, static_cast<std::int64_t>(expected["reject"].size()));
  EXPECT_EQ(totals->kararsiz, static_cast<std::int64_t>(expected["maybe"].size()));
  EXPECT_EQ(totals->klasorlenen, static_cast<std::int64_t>(expected["folders"].size()));
  EXPECT_EQ(totals->teslim, static_cast<std::int64_t>(expected["teslim"].size()));
  EXPECT_EQ(totals->sirada, static_cast<std::int64_t>(expected["sirada"].size()));
}

TEST_F(ScopesTest, AllJoinedWithAnyScopeSelectsEveryLiveClip) {
  const auto combos = build_every_combination();
  const auto every = scope("all");
  // TRUE OR NULL is TRUE in SQL, so a scope whose condition yields NULL for an undecided clip
  // cannot take it out of the joined selection.
  for (const char* other : {"maybe", "reject", "reviewed", "folders", "teslim", "sirada",
                            "liste_maybe", "liste_sirada"})
    EXPECT_EQ(
        selected("(" + *scope_condition_sql("all") + ") OR (" + *scope_condition_sql(other) + ")"),
        every)
        << other;
}

TEST_F(ScopesTest, ADeliveredClipLeavingItsLastCollectionMovesToTeslim) {
  add_clips(1);
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'K', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 1);"
      "INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '/out', 'copy', 1, 1);"
      "INSERT INTO export_items (export_id, file_id, old_path, new_path) VALUES (1, 1, 'a', 'b')");
  // Foldering outranks delivery: the clip has both links and shows up in folders alone.
  EXPECT_EQ(scope("folders"), std::set<std::int64_t>{1});
  EXPECT_TRUE(scope("teslim").empty());
  // The export row stays behind, so the clip falls to teslim and does not return to sirada.
  sql("DELETE FROM collection_items");
  EXPECT_EQ(scope("teslim"), std::set<std::int64_t>{1});
  EXPECT_TRUE(scope("sirada").empty());
}

}  // namespace
}  // namespace corvak::katalog
