// The built-in plugins' switches and the capability list through
// corvak-driver: what is stored, what the features then read, the companion
// event, and what a fresh installation offers.
#include <gtest/gtest.h>

#include <string>

#include "eklenti_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak::testing::eklenti;
using corvak::testing::run_driver;
using corvak::testing::TempDir;

// Only builds the request. The stored value is read later from the run's answer with the same id,
// and a key without a row answers null.
json setting(int id, const std::string& key) { return cmd(id, "get_setting", {{"key", key}}); }

TEST(PluginSwitches, StoredValuesAndDefaultsDecideWhatTheRecallCommandDoes) {
  // recall_ani_tahmini refuses with "error.plugin.disabled" exactly when the
  // switch reads as off.
  struct Case {
    // Without a value no row is inserted, which is a different case from a stored empty string.
    std::optional<std::string> stored;
    bool on;
  };
  // Only the exact text "0" switches the plugin off. A missing row, an empty string and even
  // "false" read as on.
  const Case cases[] = {
      {std::nullopt, true}, {"0", false}, {"", true}, {"false", true}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(no row)"));
    // A fresh home per case keeps one case's row from deciding the next.
    TempDir home;
    std::vector<json> requests;
    if (c.stored)
      requests.push_back(
          sql(1, "INSERT INTO settings (key, value) VALUES ('plugin.recall.enabled', '" +
                     *c.stored + "')"));
    requests.push_back(cmd(2, "recall_ani_tahmini"));
    const auto run = run_driver(home.path(), requests, "CORVAK_DRIVER_SQL=1");
    ASSERT_EQ(run.status, 0) << run.log;
    // Only this one error code counts as off, so a switched-on command may still fail for another
    // reason without failing the case.
    EXPECT_EQ(refused_with(run.answer(2), "error.plugin.disabled"), !c.on) << run.answer(2);
  }
}

// The requests are answered in order by one driver, so each read of a setting sees what the writes
// before it left. The ids 3, 5 and 8 depend on that order.
TEST(PluginSwitches, SetPluginEnabledWritesOnlyBuiltInIds) {
  TempDir home;
  const auto run =
      run_driver(home.path(), {cmd(1, "set_plugin_enabled", {{"id", "Text"}, {"on", false}}),
                               cmd(2, "set_plugin_enabled", {{"id", "mine"}, {"on", false}}),
                               setting(3, "plugin.Text.enabled"),
                               cmd(4, "set_plugin_enabled", {{"id", "recall"}, {"on", false}}),
                               setting(5, "plugin.recall.enabled"), cmd(6, "recall_ani_tahmini"),
                               cmd(7, "set_plugin_enabled", {{"id", "recall"}, {"on", true}}),
                               setting(8, "plugin.recall.enabled"), cmd(9, "recall_ani_tahmini"),
                               cmd(10, "set_plugin_enabled", {{"id", "link"}, {"on", false}})});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_TRUE(refused_with(run.answer(1), "error.plugin.unknown")) << run.answer(1);
  EXPECT_TRUE(refused_with(run.answer(2), "error.plugin.unknown")) << run.answer(2);
  // Ids are matched with their case: "Text" is refused although the stored key for that switch is
  // plugin.text.enabled, and the refusal leaves no row behind.
  EXPECT_EQ(run.answer(3)["ok"], nullptr);
  EXPECT_EQ(run.answer(4)["ok"], nullptr);
  // Off is stored as "0", the one value that the recall command reads as off, so the next request
  // is refused.
  EXPECT_EQ(run.answer(5)["ok"], "0");
  EXPECT_TRUE(refused_with(run.answer(6), "error.plugin.disabled"));
  EXPECT_EQ(run.answer(8)["ok"], "1");
  // Switching on writes "1" over the "0" and takes effect in the same driver, without a restart.
  EXPECT_TRUE(run.answer(9).contains("ok")) << run.answer(9);
  EXPECT_EQ(run.answer(10)["ok"], nullptr);
  EXPECT_TRUE(run.events("eslik").empty());  // only `go` tells the companion
}

TEST(PluginSwitches, SwitchingGoTellsTheCompanion) {
  TempDir home;
  const auto run =
      run_driver(home.path(), {cmd(1, "set_plugin_enabled", {{"id", "go"}, {"on", false}}),
                               cmd(2, "set_plugin_enabled", {{"id", "go"}, {"on", true}}),
                               setting(3, "plugin.go.enabled")});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  // The whole list is compared, so one event per switch, in the order of the switches, is required
  // and an extra one fails.
  EXPECT_EQ(run.events("eslik"),
            (std::vector<json>{json::parse(R"({"tur":"eklenti","acik":false})"),
                               json::parse(R"({"tur":"eklenti","acik":true})")}));
  EXPECT_NE(run.log.find("Corvak Go kapatıldı: eşlik hizmeti durdu"), std::string::npos) << run.log;
  EXPECT_EQ(run.answer(3)["ok"], "1");
}

// The capability list is asked between the two switches, while all three rows are "0", so it must
// be empty then.
TEST(PluginSwitches, SenseSwitchWritesAllThreeRows) {
  TempDir home;
  const auto run =
      run_driver(home.path(),
                 {cmd(1, "set_sense_enabled", {{"on", false}}), setting(2, "plugin.speech.enabled"),
                  setting(3, "plugin.visual.enabled"), setting(4, "plugin.text.enabled"),
                  cmd(5, "capabilities"), cmd(6, "set_sense_enabled", {{"on", true}}),
                  setting(7, "plugin.text.enabled")});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  for (int id : {2, 3, 4}) EXPECT_EQ(run.answer(id)["ok"], "0") << id;
  EXPECT_EQ(run.answer(5)["ok"], json::array());
  EXPECT_EQ(run.answer(7)["ok"], "1");
}

TEST(PluginSwitches, CapabilitiesCollectRunnableInstalledPluginsSortedOnce) {
  TempDir home;
  // No program and no model: listed without a readiness check.
  lay_plugin(home.path(), "plain", R"("enables":["zeta","alpha","zeta"])");
  // A program and a ready model.
  const auto ready = lay_plugin(
      home.path(), "ready",
      R"("enables":["beta"],"komut":"run","models":[{"id":"m","file":"m.bin","label":"M"}])");
  corvak::testing::write_file(ready / "run", "#!/bin/sh\n");
  corvak::testing::write_file(ready / "m.bin", "x");
  // Not runnable: its program is missing.
  lay_plugin(home.path(), "noprog", R"("enables":["gamma"],"komut":"run")");
  // A bad need drops it silently.
  lay_plugin(home.path(), "badneed", R"("enables":["delta"],"needs":["path"])");
  // All four plugins are laid down before the driver starts.
  const auto run = run_driver(home.path(), {cmd(1, "capabilities")});
  ASSERT_EQ(run.status, 0) << run.log;
  // "zeta" is declared twice and listed once, and the result is in alphabetical order, not in the
  // order of the manifests. "gamma" and "delta" are missing because their plugins cannot run.
  EXPECT_EQ(run.answer(1)["ok"], json::parse(R"(["alpha","beta","zeta"])"));
}

}  // namespace
