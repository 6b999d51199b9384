// The sieves of a search over a real catalogue: names matched in code with
// Turkish folding, the filter-key sieve keeping order, the field conditions
// with their not-found flags, and the scope, whose keyword and tag never
// reach the SQL text.
#include "search/suzgec.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "search/filter_keys.h"
#include "search_core_fixture.h"

namespace corvak::db {
namespace {

using Ids = std::vector<std::int64_t>;

// Inside corvak the name testing means corvak::testing, so GoogleTest's own names need the leading
// colons, as in ::testing::Message below.
class SearchSieves : public testing::SearchCoreTest {};

TEST_F(SearchSieves, NameConditionIdsMatchFoldedNames) {
  // The expected lists below spell out row ids, so the order of these inserts matters: the first
  // camera is 1 and the second is 2.
  camera("gp", "GoPro HERO");
  camera("a7", "Sony A7");
  const std::int64_t clip = add("/c.mov");
  tag(clip, "İstanbul");  // 1
  tag(clip, "Izmir");     // 2
  tag(clip, "ılgaz");     // 3
  tag(clip, "Bodrum");    // 4
  // The result is text, not a list: matching ids joined by commas, or the word NULL when nothing
  // matches. An empty condition matches every name in the listing.
  struct Case {
    std::string listing, condition, want;
  } cases[] = {
      {"SELECT id, display_name FROM cameras", "gopro", "1"},
      {"SELECT id, display_name FROM cameras", "nikon", "NULL"},
      {"SELECT id, display_name FROM cameras", "", "1,2"},
      {"SELECT id, name FROM tags", "i", "1,2,3"},  // İ, I and ı all fold to i
      {"SELECT id, name FROM tags", "istanbul", "1"},
      {"SELECT id, name FROM tags", "drum", "4"},  // anywhere in the name
      {"SELECT id, name FROM collections", "x", "NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing + " / " + c.condition);
    auto got = search::name_condition_ids(db(), c.listing, c.condition);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
  // The function takes no values to bind, so a listing with a placeholder must come back as an
  // error instead of running with ?1 unset.
  auto bound = search::name_condition_ids(db(), "SELECT id, name FROM tags WHERE name = ?1", "x");
  EXPECT_FALSE(bound) << "a listing with parameters is refused";
}

TEST_F(SearchSieves, FilterKeysKeepTheInputOrder) {
  // All nine start out wide, then 5, 9 and 3 are made tall, with 3 also marked as removed.
  for (int i = 1; i <= 9; ++i) add("/f" + std::to_string(i) + ".mov", "width = 200, height = 100");
  sql("UPDATE files SET width = 100, height = 200 WHERE id IN (5, 9)");
  sql("UPDATE files SET width = 100, height = 200, deleted_at = 1 WHERE id = 3");
  // Out of order and with 5 twice, so a result that was sorted or stripped of repeats would show.
  const search::Ids ids = {5, 3, 9, 5};
  // With "vertical", 5, 3, 9, 5 becomes 5, 9, 5: the removed file goes and the repeat stays. An
  // unknown key does not count as no key, so it empties the list. Blank keys are dropped, and with
  // none left the input comes back untouched, removed file included, without a query.
  struct Case {
    std::string name;
    std::vector<std::string> keys;
    search::Ids input, want;
    int statements;
  } cases[] = {
      {"vertical", {"vertical"}, ids, {5, 9, 5}, 1},
      {"unknown key keeps nothing", {"no_such_key"}, ids, {}, 1},
      {"blank clauses", {" ", ""}, ids, ids, 0},
      {"no keys", {}, ids, ids, 0},
      {"no ids", {"vertical"}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built after the rows are in place and anew for each case, so the count covers the sieve call
    // alone.
    StatementCount statements(db());
    auto got = search::filter_ids_by_keys(db(), c.input, c.keys);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(statements.count(), c.statements);
  }
}

// The first entry has to set the flag as it is, since starting from a map's default false would
// make {true} come out false. After that a single false is final: in {true, false, true} the last
// entry cannot bring it back.
TEST(MergeFlag, TrueOnlyWhileEveryEntryAgrees) {
  struct Case {
    std::vector<bool> entries;
    bool want;
  } cases[] = {{{true}, true},         {{false}, false},     {{true, false}, false},
               {{false, true}, false}, {{true, true}, true}, {{true, false, true}, false}};
  for (const Case& c : cases) {
    std::unordered_map<std::int64_t, bool> flags;
    for (const bool entry : c.entries) search::merge_flag(flags, 7, entry);
    EXPECT_EQ(flags.at(7), c.want);
    EXPECT_EQ(flags.size(), 1u);
  }
}

// Sets the kind and leaves the value out. The sieve takes what to look for from the query's own
// fields, such as q.camera, and uses the condition to report a name it did not find.
search::QueryCondition condition_of(const std::string& kind) {
  search::QueryCondition condition;
  condition.tur = kind;
  return condition;
}

TEST_F(SearchSieves, ConditionSieveKeepsOrderAndFlagsUnknownNames) {
  camera("ins1", "İnsta 360 X3");
  camera("ins2", "İnsta 360 X3");  // another body, same name
  camera("sony", "Sony");
  // 2023-03-12 12:00 UTC, read in the clip's own zone (UTC here).
  const std::string march = "captured_at = 1678622400, cekim_saat_dilimi = 0";
  // The durations sit on both sides of 90 s: 89999 ms is just under, 90000 is exact and 120000 is
  // over. Both bounds are inclusive, so the exact one passes the minimum and the maximum.
  const std::int64_t a = add("/a.mov", "camera_raw = 'ins1', duration_ms = 89999, " + march);
  const std::int64_t b = add("/b.mov", "camera_raw = 'ins2', duration_ms = 90000");
  const std::int64_t c = add("/c.mov", "camera_raw = 'sony', duration_ms = 120000, " + march);
  const std::int64_t gone = add("/gone.mov", "camera_raw = 'ins1', deleted_at = 5");
  const std::int64_t yesterday =
      add("/y.mov", "captured_at = " + std::to_string(std::time(nullptr) - 86400));
  tag(c, "deniz");
  collection(a, "Düğün");
  // Not in id order, so the expected lists also prove that the input order is kept.
  const search::Ids ids = {c, gone, b, a, yesterday};

  // A bare function pointer is enough because the lambdas capture nothing. Both cameras sharing a
  // name must match, so one word finds b and a. When the camera is known but the tag is not, the
  // result is empty and just the tag is flagged. The huge minimum no longer fits in 64 bits once
  // turned into milliseconds; it must stop at the largest value, because a wrapped, negative bound
  // would let files through.
  struct Case {
    std::string name;
    void (*set)(search::SearchQuery&);
    search::Ids want;
    std::vector<bool> not_found;  // per condition of the query, in order
  } cases[] = {
      {"no condition drops only removed files",
       [](search::SearchQuery&) {},
       {c, b, a, yesterday},
       {}},
      {"camera word in any case",
       [](search::SearchQuery& q) {
         q.camera = "INSTA";
         q.conditions = {condition_of("camera")};
       },
       {b, a},
       {false}},
      {"tag naming no tag",
       [](search::SearchQuery& q) {
         q.camera = "sony";
         q.tag = "yok";
         q.conditions = {condition_of("camera"), condition_of("tag")};
       },
       {},
       {false, true}},
      {"folder",
       [](search::SearchQuery& q) {
         q.folder = "dugun";
         q.conditions = {condition_of("folder")};
       },
       {a},
       {false}},
      {"minimum 90 s", [](search::SearchQuery& q) { q.min_secs = 90; }, {c, b}, {}},
      {"maximum 90 s", [](search::SearchQuery& q) { q.max_secs = 90; }, {b, a}, {}},
      {"huge minimum saturates",
       [](search::SearchQuery& q) { q.min_secs = INT64_MAX / 10; },
       {},
       {}},
      {"month and day", [](search::SearchQuery& q) { q.month = 3, q.day = 12; }, {c, a}, {}},
      {"year", [](search::SearchQuery& q) { q.year = 2023; }, {c, a}, {}},
      {"one day ago", [](search::SearchQuery& q) { q.relative_day = 1; }, {yesterday}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new query for each case, because apply_conditions writes the not-found flags into the one
    // it is given.
    search::SearchQuery query;
    test.set(query);
    auto got = search::apply_conditions(db(), query, ids);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, test.want);
    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(query.conditions.size(), test.not_found.size());
    for (std::size_t i = 0; i < test.not_found.size(); ++i)
      EXPECT_EQ(query.conditions[i].bulunamadi, test.not_found[i]) << query.conditions[i].tur;
  }
  // The tag exists, yet an empty id list must return before even the name lookup runs.
  StatementCount statements(db());
  search::SearchQuery query;
  query.tag = "deniz";
  auto empty = search::apply_conditions(db(), query, search::Ids{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(statements.count(), 0);
}

// The two separate sieves serve as the reference: the combined call must return the list after the
// conditions and the list after the keys, both equal to theirs, while running one statement.
TEST_F(SearchSieves, ConditionsAndKeysInOneStatementAgreeWithTheTwoSieves) {
  const std::int64_t wide = add("/w.mp4", "width = 200, height = 100, duration_ms = 100000");
  const std::int64_t tall = add("/t.mov", "width = 100, height = 200, duration_ms = 100000");
  const std::int64_t tall_mp4 = add("/tm.m4v", "width = 100, height = 200, duration_ms = 100000");
  const std::int64_t short_one = add("/s.mp4", "width = 100, height = 200, duration_ms = 1000");
  const std::int64_t gone = add("/g.mp4", "width = 100, height = 200, deleted_at = 1");
  // Holds a repeat and a removed file, so both ways have to treat those alike as well.
  const search::Ids ids = {tall_mp4, gone, short_one, wide, tall, tall_mp4};
  // Includes the sets where a shortcut could go wrong: no keys, just a blank one, an unknown one,
  // and a real key beside an empty one.
  const std::vector<std::vector<std::string>> key_sets = {
      {}, {" "}, {"no_such_key"}, {"vertical"}, {"mp4"}, {"vertical", "mp4"}, {"mp4", ""}};
  for (const bool with_minimum : {false, true}) {
    for (const auto& keys : key_sets) {
      SCOPED_TRACE(::testing::Message() << with_minimum << " / " << keys.size()
                                        << " keys: " << (keys.empty() ? "" : keys.front()));
      search::SearchQuery query;
      if (with_minimum) query.min_secs = 60;
      auto conditioned = search::apply_conditions(db(), query, ids);
      ASSERT_TRUE(conditioned) << conditioned.error().message;
      auto keyed = search::filter_ids_by_keys(db(), *conditioned, keys);
      ASSERT_TRUE(keyed) << keyed.error().message;
      // Started after the two reference calls, so their statements are not counted.
      StatementCount statements(db());
      auto both = search::apply_conditions_and_keys(db(), query, ids, keys);
      ASSERT_TRUE(both) << both.error().message;
      EXPECT_EQ(both->conditioned, *conditioned);
      EXPECT_EQ(both->keyed, *keyed);
      EXPECT_EQ(statements.count(), 1);
    }
  }
  search::SearchQuery query;
  StatementCount statements(db());
  auto none = search::apply_conditions_and_keys(db(), query, search::Ids{}, key_sets[3]);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->conditioned.empty() && none->keyed.empty());
  EXPECT_EQ(statements.count(), 0);
}

// A long list in no order, with repeats, removed files and ids no file has,
// against each id tested on its own.
TEST_F(SearchSieves, ALongShuffledListIsSievedAsEachIdAlone) {
  search::Ids files;
  // The divisors 3, 4, 7 and 11 share no factor, so shape, extension, length and removal vary
  // independently. File 3 is tall, .mp4, 3000 ms and present, so it passes everything. File 4 is
  // wide and .mov at 4000 ms, so it passes the minimum but not the keys.
  for (int i = 0; i < 300; ++i) {
    const bool tall = i % 3 == 0;
    files.push_back(
        add("/f" + std::to_string(i) + (i % 4 == 0 ? ".mov" : ".mp4"),
            std::string(tall ? "width = 100, height = 200" : "width = 200, height = 100") +
                ", duration_ms = " + std::to_string(1000 * (i % 7)) +
                (i % 11 == 0 ? ", deleted_at = 1" : "")));
  }
  search::Ids ids;
  // 97 has no factor in common with 300, so this step visits each file once in scattered order: 0,
  // 97, 194, 291, 88 and so on. Every fifth round adds a repeat and every ninth an id far above
  // the 300 files, giving 300 + 60 + 34 = 394 entries.
  for (std::size_t i = 0; i < files.size(); ++i) {
    ids.push_back(files[(i * 97) % files.size()]);
    if (i % 5 == 0) ids.push_back(files[(i * 31) % files.size()]);
    if (i % 9 == 0) ids.push_back(100000 + static_cast<std::int64_t>(i));
  }
  const std::vector<std::string> keys = {"vertical", "mp4"};
  search::SearchQuery query;
  query.min_secs = 3;
  search::Ids conditioned, keyed;
  // Builds the expected lists with one query per id. Walking ids in order carries its order and
  // repeats into both lists, and an id with no file counts 0 and drops out.
  for (const std::int64_t id : ids) {
    const std::string one = "SELECT COUNT(*) FROM files f WHERE f.id = " + std::to_string(id) +
                            " AND f.deleted_at IS NULL AND f.duration_ms >= 3000";
    if (*db().query_int64(one) == 1) conditioned.push_back(id);
    // The key clauses are put straight after a finished WHERE condition, so they have to bring
    // their own AND.
    if (*db().query_int64(one + " " + search::filter_clause_sql(keys[0]) + " " +
                          search::filter_clause_sql(keys[1])) == 1)
      keyed.push_back(id);
  }
  // These two checks keep the comparison meaningful: some files must pass the keys, and the keys
  // must remove some that passed the minimum.
  ASSERT_FALSE(keyed.empty());
  ASSERT_LT(keyed.size(), conditioned.size());
  auto both = search::apply_conditions_and_keys(db(), query, ids, keys);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(both->conditioned, conditioned);
  EXPECT_EQ(both->keyed, keyed);
}

TEST_F(SearchSieves, ScopeSieve) {
  const std::int64_t a = add("/a.mov");
  const std::int64_t b = add("/b.mov", "width = 100, height = 200");
  const std::int64_t c = add("/c.mov");
  const std::int64_t d = add("/d.mov");
  // Decisions are added one after another and not replaced. The latest leaves a and b at "maybe"
  // and c at "keep", while d has none, so "reject" finds nothing although b once had it.
  decide(a, "state", "maybe");
  decide(b, "state", "reject");
  decide(b, "state", "maybe");  // the newest decision counts
  decide(c, "state", "maybe");
  decide(c, "state", "keep");
  tag(a, "o'clock");
  tag(c, "o'clock");
  const std::int64_t folder = collection(b, "seçme");
  const search::Ids ids = {d, c, b, a};

  // The scope's fields are keyword, tag, filter keys and collection id, where 0 means no
  // collection. A keyword outside the known ones sets no limit, so the list returns whole with no
  // statement run. A tag is compared as a value, so its quote marks are plain characters and an
  // unknown name gives an empty list. Filter keys cost a second statement after the one for the
  // state.
  struct Case {
    std::string name;
    search::Kapsam scope;
    search::Ids want;
    int statements;
  } cases[] = {
      {"plain", {"all", "", {}, 0}, ids, 0},
      {"unknown keyword is every state", {"maybe' OR 1=1 --", "", {}, 0}, ids, 0},
      {"maybe", {"maybe", "", {}, 0}, {b, a}, 1},
      {"reject", {"reject", "", {}, 0}, {}, 1},
      {"tag bound as it stands", {"", "o'clock", {}, 0}, {c, a}, 1},
      {"tag that names no tag", {"", "x') OR 1=1 --", {}, 0}, {}, 1},
      {"collection", {"", "", {}, folder}, {b}, 1},
      {"scope filter keys", {"maybe", "", {"vertical"}, 0}, {b}, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    StatementCount statements(db());
    auto got = search::apply_scope(db(), ids, test.scope);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, test.want);
    EXPECT_EQ(statements.count(), test.statements);
  }
  // Every part of the scope is set here, and an empty list still must not reach the database.
  StatementCount statements(db());
  auto empty = search::apply_scope(db(), search::Ids{},
                                   search::Kapsam{"maybe", "o'clock", {"vertical"}, folder});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(statements.count(), 0);
}

}  // namespace
}  // namespace corvak::db
