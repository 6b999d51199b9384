// Filter counts over the context written into the two temp tables: tag
// counts without the scope's tag limit, the plugin switches, unknown keys,
// the change registry, and filter keys that reach SQL only quoted.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "db/migration.h"
#include "makine/coverage.h"
#include "search/facets.h"
#include "search/sayim.h"
#include "search_core_fixture.h"

namespace corvak::search {
namespace {

class FilterCountsTest : public testing::SearchCoreTest {
 protected:
  std::vector<CountRow> count(const std::vector<std::string>& keys, const std::string& tag = "",
                              std::int64_t collection = 0,
                              std::optional<std::vector<std::int64_t>> ids = std::nullopt) {
    const search::ListingView context{"arama", {}, ids ? *ids : all_ids()};
    auto rows = count_filters_in_context(db(), keys, "tr", "all", tag, collection, context);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? *rows : std::vector<CountRow>{};
  }
  std::vector<std::int64_t> all_ids() {
    std::vector<std::int64_t> ids;
    auto stmt = db().prepare("SELECT id FROM files ORDER BY id");
    while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->column_int64(0));
    return ids;
  }
  static std::optional<std::int64_t> row_count(const std::vector<CountRow>& rows,
                                               const std::string& name) {
    for (const CountRow& r : rows)
      if (r.name == name) return r.count;
    return std::nullopt;
  }
  static std::size_t tag_rows(const std::vector<CountRow>& rows) {
    return std::ranges::count_if(rows,
                                 [](const CountRow& r) { return r.name.starts_with("etiket:"); });
  }
  void set(const std::string& key, const std::string& value) {
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('" + key + "', '" + value + "')");
  }
  std::vector<std::int64_t> table_ids(const std::string& table) {
    std::vector<std::int64_t> ids;
    auto stmt = db().prepare("SELECT id FROM temp." + table + " ORDER BY id");
    while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->column_int64(0));
    return ids;
  }
};

TEST_F(FilterCountsTest, ATagScopeCountsTagsWithoutItsLimitAndEveryOtherCounterWithIt) {
  const auto a = add("/a.mov", "width = 1080, height = 1920");
  const auto b = add("/b.mov", "width = 1080, height = 1920");
  const auto c = add("/c.mov", "width = 1920, height = 1080");
  tag(a, "deniz");
  tag(b, "dag");
  tag(c, "dag");

  const auto rows = count({}, "deniz");
  EXPECT_EQ(table_ids("sayim_baglam"), (std::vector<std::int64_t>{a}));
  EXPECT_EQ(table_ids("sayim_baglam_etiketsiz"), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_EQ(row_count(rows, "etiket:deniz"), 1);
  EXPECT_EQ(row_count(rows, "etiket:dag"), 2);  // what the other tag would give
  EXPECT_EQ(row_count(rows, "vertical"), 1);    // only the tagged clip

  // Without a scope both tables hold the same ids.
  count({});
  EXPECT_EQ(table_ids("sayim_baglam"), table_ids("sayim_baglam_etiketsiz"));
}

TEST_F(FilterCountsTest, PluginSwitchesAndUnknownKeysDecideWhichRowsCome) {
  const auto a = add("/a.mov");
  tag(a, "deniz");

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> keys;
    bool speech_rows, link_row, tag_rows;
  };
  const Case cases[] = {
      // Without its model files speech is off by default: it is switched on here.
      {"all on", {{"plugin.speech.enabled", "1"}}, {}, true, true, true},
      {"speech off", {{"plugin.speech.enabled", "0"}}, {}, false, true, true},
      {"speech by default", {}, {}, false, true, true},
      {"link off",
       {{"plugin.speech.enabled", "1"}, {"plugin.link.enabled", "0"}},
       {},
       true,
       false,
       true},
      {"unknown key",
       {{"plugin.speech.enabled", "1"}},
       {"boyle_bir_anahtar_yok"},
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    sql("DELETE FROM settings WHERE key LIKE 'plugin.%'");
    for (const auto& [key, value] : c.settings) set(key, value);
    const auto rows = count(c.keys);
    for (const char* name : {"windy", "voiced", "silent"})
      EXPECT_EQ(row_count(rows, name).has_value(), c.speech_rows) << c.what << " " << name;
    EXPECT_EQ(row_count(rows, "link_isaretli").has_value(), c.link_row) << c.what;
    EXPECT_EQ(tag_rows(rows) > 0, c.tag_rows) << c.what;
  }
}

TEST_F(FilterCountsTest, ACameraKeyWithQuotesCountsOnlyThatCamerasClips) {
  const std::string sly = "x' OR 1=1 --";
  camera("sly", sly);
  camera("other", "Other");
  const auto a = add("/a.mov", "camera_raw = 'sly'");
  const auto b = add("/b.mov", "camera_raw = 'other'");
  const auto c = add("/c.mov", "camera_raw = 'other'");
  for (const auto id : {a, b, c}) tag(id, "ortak");
  set("plugin.link.enabled", "1");

  const auto rows = count({"cam:" + sly});
  EXPECT_EQ(row_count(rows, "etiket:ortak"), 1);
}

// The filter keys counted over shares of the context, added up, then the
// families over all of it, are the rows of one counting: with and without
// a tag scope, a collection, active keys of a counted group and of a chip
// family, a deleted clip and a repeated id in the context, tags that differ
// only in Turkish letter case, speech and link off and on, and more shares
// than clips.
TEST_F(FilterCountsTest, FilterKeySharesAddedUpThenTheFamiliesAreTheRowsOfOneCounting) {
  const auto a = add("/a.mov", "width = 1080, height = 1920, duration_ms = 1000, note = 'n'");
  const auto b = add("/b.mp4", "width = 3840, height = 2160, fps = 120");
  const auto c = add("/c.mxf", "duration_ms = 200000");
  const auto d = add("/d.mov", "deleted_at = 3");
  const auto e = add("/e.MOV", "width = 1920, height = 1080, fps = 25, codec = 'HEVC'");
  tag(a, "deniz");
  tag(b, "deniz");
  tag(c, "dag");
  tag(d, "dag");
  tag(e, "Işık");
  tag(b, "ışık");
  sql("INSERT INTO collections (name, created_at) VALUES ('k', 0)");
  sql("INSERT INTO collection_items (collection_id, file_id, sort_order) SELECT id, " +
      std::to_string(b) + ", 0 FROM collections");
  sql("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file) VALUES (" + std::to_string(c) +
      ", 0, 1000, 0)");
  moment(e, "transcript", "merhaba");
  const std::int64_t kept = db().query_int64("SELECT id FROM collections").value_or(0);

  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string tag;
    std::int64_t collection;
  };
  const Case cases[] = {
      {"nothing active", {}, "", 0},
      {"a tag scope", {}, "deniz", 0},
      {"a tag scope in Turkish letter case", {}, "Işık", 0},
      {"a collection", {}, "", kept},
      {"keys of a counted group and a family", {"vertical", "fps_slowmo", "etiket:deniz"}, "", 0},
      {"an unknown key with a tag", {"boyle_bir_anahtar_yok"}, "dag", 0},
      {"keys of side tables", {"tagged", "has_scenes", "voiced"}, "", 0},
  };
  std::vector<std::int64_t> context = all_ids();
  context.push_back(a);  // a repeated id counts once
  for (const char* link : {"0", "1"}) {
    set("plugin.link.enabled", link);
    for (const char* speech : {"0", "1"}) {
      set("plugin.speech.enabled", speech);
      for (const Case& k : cases) {
        const search::ListingView view{"arama", {}, context};
        auto whole = count_filters_in_context(db(), k.keys, "tr", "all", k.tag, k.collection, view);
        ASSERT_TRUE(whole) << k.what;
        for (const std::size_t n : {1u, 2u, 3u, 8u}) {
          const auto shares = count_context_shares(view, n);
          ASSERT_EQ(shares.size(), n) << k.what;
          std::expected<std::vector<CountRow>, std::string> keys;
          for (std::size_t i = 0; i < shares.size(); ++i) {
            auto rows = count_filters_in_context(db(), k.keys, "tr", "all", k.tag, k.collection,
                                                 shares[i], CountShare::FilterKeys);
            ASSERT_TRUE(rows && !rows->empty()) << k.what;
            keys =
                i == 0 ? std::move(rows) : add_filter_key_counts(std::move(keys), std::move(rows));
          }
          auto families = count_filters_in_context(db(), k.keys, "tr", "all", k.tag, k.collection,
                                                   view, CountShare::Families);
          ASSERT_TRUE(keys && families) << k.what;
          std::vector<CountRow> joined = *keys;
          joined.insert(joined.end(), families->begin(), families->end());
          EXPECT_EQ(joined, *whole)
              << k.what << ", " << n << " shares, speech " << speech << ", link " << link;
        }
      }
    }
  }
}

// Each id of the context in one share, ascending; a view of no computed set
// is its own one share.
TEST_F(FilterCountsTest, ContextSharesHoldEachIdOnce) {
  const search::ListingView view{"arama", {}, std::vector<std::int64_t>{9, 3, 7, 3, 1, 5, 9}};
  const auto shares = count_context_shares(view, 3);
  ASSERT_EQ(shares.size(), 3u);
  std::vector<std::int64_t> all;
  for (const auto& share : shares) {
    EXPECT_EQ(share.scope, "arama");
    ASSERT_TRUE(share.ids);
    EXPECT_TRUE(std::ranges::is_sorted(*share.ids));
    all.insert(all.end(), share.ids->begin(), share.ids->end());
  }
  EXPECT_EQ(all, (std::vector<std::int64_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(
      count_context_shares(search::ListingView{"arama", {}, std::vector<std::int64_t>{}}, 2).size(),
      2u);
  const auto whole = count_context_shares(search::ListingView{"inbox", {}, std::nullopt}, 4);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_FALSE(whole[0].ids);

  // Shares of other keys are not added up.
  std::vector<CountRow> one{{0, "vertical", "", 1, {}, {}}};
  std::vector<CountRow> other{{0, "horizontal", "", 1, {}, {}}};
  EXPECT_FALSE(add_filter_key_counts(one, other));
  EXPECT_FALSE(add_filter_key_counts(one, std::vector<CountRow>{}));
  auto two = add_filter_key_counts(one, one);
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[0].count, 2);
}

TEST_F(FilterCountsTest, CountingLeavesTheCatalogueChangeCountAsItWas) {
  for (int i = 0; i < 5; ++i) add("/c" + std::to_string(i) + ".mov");
  const std::uint64_t before = makine::catalogue_change_count(db());
  for (int i = 0; i < 3; ++i) count({});
  EXPECT_EQ(makine::catalogue_change_count(db()), before);
  add("/real.mov");  // a real change still counts
  EXPECT_EQ(makine::catalogue_change_count(db()), before + 1);
}

// The chips counted over the whole library (gates, sessions, days) are
// kept between countings; after every kind of change they are what a fresh
// count gives: the connection's own writes, a rolled-back transaction,
// another connection's commit, a connection reopened at the same address,
// a table made again, another state word, another local zone.
TEST_F(FilterCountsTest, LibraryWideChipsKeptBetweenCountingsFollowEveryChange) {
  auto library_rows = [](const std::vector<CountRow>& rows) {
    std::vector<CountRow> out;
    for (const CountRow& r : rows)
      if (r.name.starts_with("kapi:") || r.name.starts_with("session:") ||
          r.name.starts_with("date:"))
        out.push_back(r);
    return out;
  };
  auto fresh = [&](const std::string& state) {
    auto chips = search::count_library_chips(db(), state);
    EXPECT_TRUE(chips) << (chips ? "" : chips.error().message);
    std::vector<CountRow> out = chips ? chips->gates : std::vector<CountRow>{};
    if (chips) out.insert(out.end(), chips->timed.begin(), chips->timed.end());
    return out;
  };
  auto check = [&](const char* after, const std::string& state = "all") {
    const search::ListingView context{"arama", {}, all_ids()};
    auto rows = count_filters_in_context(db(), {}, "tr", state, "", 0, context);
    ASSERT_TRUE(rows) << rows.error();
    const auto expected = fresh(state);
    EXPECT_FALSE(expected.empty()) << after;
    EXPECT_EQ(library_rows(*rows), expected) << after;
  };
  auto clip = [&](int n) {
    return add(
        "/k" + std::to_string(n) + ".mov",
        "captured_at = " + std::to_string(1'700'000'000 + 600 * n) + ", cekim_saat_dilimi = 0");
  };

  // Reopened in place on another catalogue whose counts of changes, data
  // and schema versions come out the same: one clip on another day, and as
  // many changes more as the counting made before.
  add("/first.mov", "captured_at = 1600000000, cekim_saat_dilimi = 0");
  check("the first catalogue");
  auto second = db::Connection::open_in_memory();
  ASSERT_TRUE(second);
  ASSERT_TRUE(db::migrate_catalogue(*second, db::PreMigrationBackup::NotWanted));
  db() = std::move(*second);
  add("/second.mov", "captured_at = 1650000000, cekim_saat_dilimi = 0");
  sql("INSERT INTO tags (name) VALUES ('x')");
  sql("DELETE FROM tags WHERE name = 'x'");
  check("a connection reopened at the same address");

  const auto file = root() / "kept.db";
  auto opened = db::Connection::open(file, db::OpenMode::ReadWriteCreate);
  ASSERT_TRUE(opened);
  db() = std::move(*opened);
  ASSERT_TRUE(db::migrate_catalogue(db(), db::PreMigrationBackup::NotWanted));
  auto other = db::Connection::open(file, db::OpenMode::ReadWrite);
  ASSERT_TRUE(other);
  const auto a = clip(1);
  clip(2);
  check("the first counting");
  check("counting again");
  const auto b = clip(3);
  tag(b, "deniz");
  check("a clip and a tag of its own");
  sql("UPDATE files SET note = 'n' WHERE id = " + std::to_string(a));
  check("a note");
  sql("BEGIN");
  sql("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file) VALUES (" + std::to_string(a) +
      ", 0, 5, 0)");
  check("inside a transaction");
  sql("ROLLBACK");
  check("after the rollback");
  ASSERT_TRUE(
      other->exec("INSERT INTO files (path, file_name, size, mtime, created_at, captured_at) "
                  "VALUES ('/o.mov', 'o.mov', 1, 1, 0, 1700001500)"));
  check("another connection's clip");
  ASSERT_TRUE(
      other->execute("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, "
                     "'state', 'reject', 0)",
                     a));
  check("another connection's decision", "reject");
  check("the same again", "reject");
  check("back to every state");
  // A table dropped and made again loses its rows without counting them.
  sql("DROP TABLE file_tags; CREATE TABLE file_tags (file_id INTEGER NOT NULL, tag_id INTEGER NOT "
      "NULL, source TEXT NOT NULL DEFAULT 'manual', PRIMARY KEY (file_id, tag_id))");
  check("a table made again");

  const char* before = std::getenv("TZ");
  const std::string kept = before ? before : "";
  sql("UPDATE files SET cekim_saat_dilimi = NULL");
  check("days in the local zone");
  setenv("TZ", "<+14>-14", 1);
  tzset();
  check("another local zone");
  if (before)
    setenv("TZ", kept.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(CountRegistryTest, OneEntryPerConnectionAndOnlyTheLast256Connections) {
  // Each connection counts 1 change it did not make as discounted: the
  // change count shows whether the registry still knows the connection.
  std::vector<std::unique_ptr<db::Connection>> connections;
  for (int i = 0; i < 300; ++i) {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened);
    connections.push_back(std::make_unique<db::Connection>(std::move(*opened)));
    ASSERT_TRUE(connections.back()->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
    makine::discount_catalogue_changes(*connections.back(), 1);
  }
  // The same connection 300 times keeps one entry and adds up.
  for (int i = 0; i < 299; ++i) makine::discount_catalogue_changes(*connections.back(), 0);
  EXPECT_EQ(makine::catalogue_change_count(*connections.back()), 0u);
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t expected = i < 300 - 256 ? 1 : 0;
    EXPECT_EQ(makine::catalogue_change_count(*connections[i]), expected) << i;
  }
}

}  // namespace
}  // namespace corvak::search
