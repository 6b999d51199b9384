// Filter counts over the context written into the two temp tables: tag
// counts without the scope's tag limit, the plugin switches, unknown keys,
// the change registry, and filter keys that reach SQL only quoted.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "db/search_core_fixture.h"
#include "komut/arama/sayim.h"
#include "makine/coverage.h"

namespace corvak::komut {
namespace {

// The tests write clips, tags and settings into the fixture's catalogue, call count(), and then
// look at the returned rows or at the temp tables the count filled.
class FilterCountsTest : public testing::SearchCoreTest {
 protected:
  // Leaving out ids means every file in the catalogue; an empty vector is something else, a
  // context with no clips. A failed count marks the test as failed and returns no rows, so the
  // caller carries on with an empty list.
  std::vector<CountRow> count(const std::vector<std::string>& keys, const std::string& tag = "",
                              std::int64_t collection = 0,
                              std::optional<std::vector<std::int64_t>> ids = std::nullopt) {
    const db::ListingView context{"arama", {}, ids ? *ids : all_ids()};
    auto rows = count_filters_in_context(db(), keys, "tr", "all", tag, collection, context);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? *rows : std::vector<CountRow>{};
  }
  std::vector<std::int64_t> all_ids() {
    std::vector<std::int64_t> ids;
    // A failing step is treated like the end of the rows, so an error here shows up as a shorter
    // list.
    auto stmt = db().prepare("SELECT id FROM files ORDER BY id");
    while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->column_int64(0));
    return ids;
  }
  // Keeps a missing row (nullopt) apart from a row that counts 0. The plugin test depends on this
  // difference.
  static std::optional<std::int64_t> row_count(const std::vector<CountRow>& rows,
                                               const std::string& name) {
    for (const CountRow& r : rows)
      if (r.name == name) return r.count;
    return std::nullopt;
  }
  static std::size_t tag_rows(const std::vector<CountRow>& rows) {
    return std::ranges::count_if(rows, [](const CountRow& r) { return r.name.starts_with("etiket:"); });
  }
  // Key and value are pasted between single quotes, so neither may contain one. REPLACE lets a
  // test set the same key again.
  void set(const std::string& key, const std::string& value) {
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('" + key + "', '" + value + "')");
  }
  // Temp tables belong to one connection, so they must be read through the same db() that did the
  // counting. They still hold the ids of the latest count when it has returned.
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

  // With the scope on deniz, the limited table holds just a and the other holds a, b and c. So
  // etiket:dag counts b and c, which is 2, though neither clip is in the scope.
  const auto rows = count({}, "deniz");
  EXPECT_EQ(table_ids("sayim_baglam"), (std::vector<std::int64_t>{a}));
  EXPECT_EQ(table_ids("sayim_baglam_etiketsiz"), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_EQ(row_count(rows, "etiket:deniz"), 1);
  EXPECT_EQ(row_count(rows, "etiket:dag"), 2);  // what the other tag would give
  // a and b are both 1080x1920, so without the tag limit this would be 2.
  EXPECT_EQ(row_count(rows, "vertical"), 1);    // only the tagged clip

  // Without a scope both tables hold the same ids.
  count({});
  // This also shows that each count refills the tables: the call before left a alone in the first
  // one and three ids in the second.
  EXPECT_EQ(table_ids("sayim_baglam"), table_ids("sayim_baglam_etiketsiz"));
}

TEST_F(FilterCountsTest, PluginSwitchesAndUnknownKeysDecideWhichRowsCome) {
  const auto a = add("/a.mov");
  tag(a, "deniz");

  // speech_rows stands for windy, voiced and silent together, link_row for link_isaretli, and
  // tag_rows for at least one etiket: row.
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
      {"link off", {{"plugin.speech.enabled", "1"}, {"plugin.link.enabled", "0"}}, {}, true, false, true},
      {"unknown key", {{"plugin.speech.enabled", "1"}}, {"boyle_bir_anahtar_yok"}, true, true, false},
  };
  for (const Case& c : cases) {
    // Each case must start from the defaults. Without this, "speech by default" would still see
    // the 0 of the case before it, and "unknown key" would inherit the switched-off link plugin.
    sql("DELETE FROM settings WHERE key LIKE 'plugin.%'");
    for (const auto& [key, value] : c.settings) set(key, value);
    const auto rows = count(c.keys);
    for (const char* name : {"windy", "voiced", "silent"})
      EXPECT_EQ(row_count(rows, name).has_value(), c.speech_rows) << c.what << " " << name;
    EXPECT_EQ(row_count(rows, "link_isaretli").has_value(), c.link_row) << c.what;
    // The one tagged clip gives a tag row in the normal cases. An unknown filter key takes the tag
    // rows away, while the speech and link rows still come.
    EXPECT_EQ(tag_rows(rows) > 0, c.tag_rows) << c.what;
  }
}

TEST_F(FilterCountsTest, ACameraKeyWithQuotesCountsOnlyThatCamerasClips) {
  // Pasted raw into a quoted SQL literal, this would close the quote, make the condition true for
  // each clip and comment out the rest.
  const std::string sly = "x' OR 1=1 --";
  camera("sly", sly);
  camera("other", "Other");
  const auto a = add("/a.mov", "camera_raw = 'sly'");
  const auto b = add("/b.mov", "camera_raw = 'other'");
  const auto c = add("/c.mov", "camera_raw = 'other'");
  // All three clips share the tag, so its count equals the number of clips the camera filter lets
  // through: 1 when the key is quoted properly, 3 if it broke out of its literal.
  for (const auto id : {a, b, c}) tag(id, "ortak");
  set("plugin.link.enabled", "1");

  const auto rows = count({"cam:" + sly});
  EXPECT_EQ(row_count(rows, "etiket:ortak"), 1);
}

TEST_F(FilterCountsTest, CountingLeavesTheCatalogueChangeCountAsItWas) {
  for (int i = 0; i < 5; ++i) add("/c" + std::to_string(i) + ".mov");
  // SQLite also counts rows written to temp tables as changes of the connection, so this number
  // stays put only if the counting's own writes are taken off it.
  const std::uint64_t before = makine::catalogue_change_count(db());
  for (int i = 0; i < 3; ++i) count({});
  EXPECT_EQ(makine::catalogue_change_count(db()), before);
  add("/real.mov");  // a real change still counts
  EXPECT_EQ(makine::catalogue_change_count(db()), before + 1);
}

// One inserted row minus one discounted change gives 0 while the registry knows the connection;
// once its entry is dropped, the count goes back to 1.
TEST(CountRegistryTest, OneEntryPerConnectionAndOnlyTheLast256Connections) {
  // Each connection counts 1 change it did not make as discounted: the
  // change count shows whether the registry still knows the connection.
  std::vector<std::unique_ptr<db::Connection>> connections;
  for (int i = 0; i < 300; ++i) {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened);
    // The connections are kept open to the end, because each one is asked for its count again
    // after the registry has filled up.
    connections.push_back(std::make_unique<db::Connection>(std::move(*opened)));
    ASSERT_TRUE(connections.back()->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
    makine::discount_catalogue_changes(*connections.back(), 1);
  }
  // The same connection 300 times keeps one entry and adds up.
  for (int i = 0; i < 299; ++i) makine::discount_catalogue_changes(*connections.back(), 0);
  // The discounts add up to 1 + 299 x 0 = 1, so the count is 0. If a later call replaced the
  // earlier value, it would be 1; if each call took a new entry, the others would be pushed out
  // and fail below.
  EXPECT_EQ(makine::catalogue_change_count(*connections.back()), 0u);
  for (int i = 0; i < 300; ++i) {
    // 300 - 256 = 44, so connections 0 to 43 have lost their entry and show 1, while 44 to 299
    // show 0.
    const std::uint64_t expected = i < 300 - 256 ? 1 : 0;
    EXPECT_EQ(makine::catalogue_change_count(*connections[i]), expected) << i;
  }
}

}  // namespace
}  // namespace corvak::komut
