// The companion's scope and package commands through corvak-driver, over a
// seeded catalogue.
#include <gtest/gtest.h>

#include "support/catalogue_rows.h"
#include "support/driver_ordered.h"
#include "support/driver_session.h"

namespace {

namespace fs = std::filesystem;
using corvak::testing::DriverSession;
using corvak::testing::TempDir;
using nlohmann::json;

// Drives the scope commands of one live driver session and checks both the answers and what lands
// in the catalogue. Each test owns a temporary home; seed() fills its database through the
// session's raw SQL requests, so it can run only once the session has started. Commands and SQL
// share one request counter, which pairs every answer with its request. Stored state is read
// straight from the database file, so a wrong answer cannot hide a wrong row.
class IphonePackageCommands : public ::testing::Test {
 protected:
  IphonePackageCommands() : session(home.path(), "CORVAK_DRIVER_SQL=1") {}
  fs::path db_file() const { return home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db"; }
  // The id is dropped so that expectations hold only "ok" or "err"; the member id still names this
  // request afterwards.
  json call(const std::string& cmd, json args = json::object()) {
    json answer = session.call(++id, cmd, std::move(args));
    answer.erase("id");
    return answer;
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void sql(const std::string& text) {
    session.send({{"id", ++id}, {"sql", text}});
    const json answer = session.answer(id);
    ASSERT_TRUE(answer.contains("ok")) << text << ": " << answer.dump();
  }
  // Files 1-4 of 10 s each; 1 and 2 in collection "b" (id 3), 3 in "Él"
  // (id 1), 4 in "él" (id 2); collection 9 is empty; file 4 is decided.
  void seed() {
    sql("INSERT INTO files (id, path, file_name, size, mtime, created_at, captured_at, "
        "duration_ms) VALUES "
        "(1, '/m/1.mov', '1.mov', 1000, 50, 0, 1, 10000), (2, '/m/2.mov', '2.mov', 1000, 50, 0, 2, "
        "10000), "
        "(3, '/m/3.mov', '3.mov', 1000, 50, 0, 3, 10000), (4, '/m/4.mov', '4.mov', 1000, 50, 0, 4, "
        "10000)");
    // The two accented names differ only in case, so their order can come only from the ids.
    sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'Él', 0), (2, 'él', 0), (3, "
        "'b', 0), (9, 'Boş', 0)");
    sql("INSERT INTO collection_items (collection_id, file_id) VALUES (3, 1), (3, 2), (1, 3), (2, "
        "4)");
    sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (4, 'state', 'reject', "
        "1)");
  }
  // "NULL" stands for a missing row, which keeps it apart from a stored empty text.
  std::string stored_scope() {
    auto rows = corvak::testing::catalogue_rows(
        db_file(), "SELECT value FROM settings WHERE key = 'eslik.kapsam'");
    return rows.empty() ? "NULL" : rows[0][0];
  }

  // Must stay above session: the session is built from this path and is destroyed before the
  // folder.
  TempDir home;
  DriverSession session;
  int id = 0;
};

TEST_F(IphonePackageCommands, ChoosingAScopeStoresIt) {
  ASSERT_TRUE(session.started());
  seed();
  // The cases run in order on one session: a refused choice must leave the "klasor:3" of the
  // second case in place, so moving a case changes the expected stored value.
  struct Case {
    json args;
    json answer;
    std::string stored;
  } cases[] = {
      {{{"tur", "tumu"}, {"klasor", 3}}, {{"ok", nullptr}}, "tumu"},
      {{{"tur", "klasor"}, {"klasor", 3}}, {{"ok", nullptr}}, "klasor:3"},
      {{{"tur", "Tumu"}}, {{"err", "kapsam"}}, "klasor:3"},
      {{{"tur", "secili"}}, {{"err", "kapsam"}}, "klasor:3"},
      {{{"tur", "klasor"}}, {{"err", "kapsam"}}, "klasor:3"},
      {{{"tur", "bekleyenler"}}, {{"ok", nullptr}}, "bekleyenler"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("iphone_kapsam_sec", c.args), c.answer) << c.args.dump();
    EXPECT_EQ(stored_scope(), c.stored) << c.args.dump();
  }
}

TEST_F(IphonePackageCommands, ChoicesWithCountsAndSizes) {
  ASSERT_TRUE(session.started());
  seed();
  ASSERT_EQ(call("iphone_kapsam_sec", {{"tur", "klasor"}, {"klasor", 3}}), json({{"ok", nullptr}}));
  // Each clip without a copy is estimated at 290 bytes per ms plus 60000.
  const std::int64_t one = 10000 * 290 + 60000;
  // One clip is 10000 * 290 + 60000 = 2960000 bytes, so all four make 11840000. Clip 4 counts
  // although it is rejected, and the empty collection 9 is not listed.
  const json expected = {
      {"secili", "klasor"},
      {"klasor", 3},
      {"bekleyenler", {{"klip", 0}, {"bayt", 0}}},  // every clip is in a collection
      {"tumu", {{"klip", 4}, {"bayt", 4 * one}}},
      {"klasorler",
       {{{"id", 3}, {"ad", "b"}, {"klip", 2}, {"bayt", 2 * one}},
        {{"id", 1}, {"ad", "Él"}, {"klip", 1}, {"bayt", one}},
        {{"id", 2}, {"ad", "él"}, {"klip", 1}, {"bayt", one}}}}};
  const json answer = call("iphone_kapsamlari");
  EXPECT_EQ(answer, json({{"ok", expected}})) << answer.dump();
  // Plain json sorts its keys, so the comparison above cannot see their order. This looks up the
  // last request by id and has to come before the next call.
  const auto ordered = corvak::testing::ordered_session_answer(home.path(), id);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"secili", "klasor", "bekleyenler", "tumu", "klasorler"}));

  // Names compare by their full lower-case form, equal ones in id order.
  // A chosen collection that is deleted reads as the pending clips.
  sql("DELETE FROM collection_items WHERE collection_id = 3");
  sql("DELETE FROM collections WHERE id = 3");
  const json after = call("iphone_kapsamlari");
  EXPECT_EQ(after["ok"]["secili"], "bekleyenler");
  EXPECT_EQ(after["ok"]["klasor"], nullptr);
  EXPECT_EQ(after["ok"]["klasorler"].size(), 2u);
  // Clips 1 and 2 lost their only collection and are pending again: 2 * 2960000 = 5920000 bytes.
  EXPECT_EQ(after["ok"]["bekleyenler"], json({{"klip", 2}, {"bayt", 2 * one}}));
}

TEST_F(IphonePackageCommands, NoCollectionsAndNoCompanion) {
  ASSERT_TRUE(session.started());
  const json answer = call("iphone_kapsamlari");
  EXPECT_EQ(answer["ok"]["klasorler"], json::array()) << answer.dump();
  EXPECT_EQ(answer["ok"]["secili"], "bekleyenler");
  EXPECT_EQ(answer["ok"]["tumu"], json({{"klip", 0}, {"bayt", 0}}));
  // With the companion stopped there is nothing to give up.
  EXPECT_EQ(call("iphone_paketten_vazgec"), json({{"ok", nullptr}}));
}

}  // namespace
