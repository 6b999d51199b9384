// The plugins panel's commands through corvak-driver on a fresh data folder
// and on fixture plugin folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "eklenti_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak::testing::eklenti;
using corvak::testing::run_driver;
using corvak::testing::TempDir;

// Sends the plugin panel's commands to the driver and checks the answers in three settings: a
// fresh data folder, two plugins laid beside the built-ins, and the cancel and reveal commands.
// Each test has its own TempDir, lays any plugin folders before the run, then sends one batch of
// requests whose ids later pick out the answers. Values are checked on the parsed answer, while
// key order is taken from out.jsonl in the same home folder. A plain key count is enough where the
// order is covered by another entry.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The answer's key order as the driver wrote it (json sorts its keys).
std::vector<std::string> ordered_keys(const fs::path& home, int id, std::size_t index) {
  std::ifstream in(home / "out.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::ordered_json::parse(line);
    // contains() has to come first: operator[] on this non-const object would insert a null id
    // into a line that has none.
    if (parsed.contains("id") && parsed["id"] == id) {
      std::vector<std::string> out;
      // index picks one entry of an answer that is an array, so 8 is the second plugin after the
      // seven built-ins.
      for (const auto& [key, value] : parsed["ok"][index].items()) out.push_back(key);
      return out;
    }
  }
  // No line with that id gives an empty list, so the caller's comparison fails instead of the
  // helper.
  return {};
}

TEST(PluginCatalogue, AFreshInstallListsTheSevenBuiltInsWithWhatTheyWouldDownload) {
  TempDir home;
  const auto run = run_driver(home.path(), {cmd(1, "plugin_catalog"), cmd(2, "plugins_status")});
  ASSERT_EQ(run.status, 0) << run.log;
  const json list = run.answer(1)["ok"];
  // Stops the test on a list of the wrong length. The list is const, and operator[] past the end
  // of a const json array is undefined behaviour.
  ASSERT_EQ(list.size(), 7u) << run.answer(1);
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e["id"]);
  EXPECT_EQ(
      ids, (std::vector<std::string>{"speech", "visual", "text", "recall", "link", "go", "proof"}));
  EXPECT_EQ(list[0]["download_mb"], 1750);
  EXPECT_EQ(list[1]["download_mb"], 1000);
  for (int i : {0, 1}) {
    EXPECT_EQ(list[i]["model_status"], "missing");
    EXPECT_EQ(list[i]["sense_model_ready"], false);
  }
  // The three sense plugins carry one shared total rather than their own share: 1750 for speech,
  // 1000 for visual and 488 for the text model make 3238. A change to one model's size therefore
  // moves this figure on all three entries.
  for (int i : {0, 1, 2}) EXPECT_EQ(list[i]["sense_download_mb"], 3238);
  // Recall is not one of the senses, so the key is left out altogether, not sent as 0 or null.
  EXPECT_FALSE(list[3].contains("sense_download_mb"));
  EXPECT_EQ(list[0]["name"], "plugin.speech.name");
  EXPECT_EQ(list[5]["enabled"], false);  // go
  EXPECT_EQ(list[3]["enabled"], true);   // recall
  // Comparing whole vectors pins the order and the full set at once: an added, dropped or moved
  // key fails here. A built-in entry has no version and, in this state, no reason.
  EXPECT_EQ(ordered_keys(home.path(), 1, 0), (std::vector<std::string>{"id",
                                                                       "name",
                                                                       "kind",
                                                                       "enables",
                                                                       "scopes",
                                                                       "needs",
                                                                       "installed",
                                                                       "enabled",
                                                                       "runnable",
                                                                       "has_command",
                                                                       "has_models",
                                                                       "has_model_choice",
                                                                       "model_required",
                                                                       "model_ready",
                                                                       "model_selected",
                                                                       "model_file_present",
                                                                       "model_status",
                                                                       "runtime_available",
                                                                       "download_mb",
                                                                       "sense_model_ready",
                                                                       "sense_download_mb"}));

  const json status = run.answer(2)["ok"];
  // Exactly two helpers are reported, and the loop below pairs status[i] with hints[i], so their
  // order matters too.
  ASSERT_EQ(status.size(), 2u) << run.answer(2);
  EXPECT_EQ(ordered_keys(home.path(), 2, 0),
            (std::vector<std::string>{"id", "name", "purpose", "engine", "model", "ready", "hint",
                                      "produced", "enables"}));
  // Which helpers sit beside the driver depends on the build; the models
  // are missing in any case.
  const std::pair<const char*, const char*> hints[] = {
      {"Konuşma yardımcısı", "1750 MB'lık model gerekiyor."},
      {"Görüntü yardımcısı", "1000 MB'lık model gerekiyor."}};
  for (int i : {0, 1}) {
    SCOPED_TRACE(status[i]["id"].get<std::string>());
    EXPECT_EQ(status[i]["model"], false);
    EXPECT_EQ(status[i]["ready"], false);
    EXPECT_EQ(status[i]["produced"], 0);
    // A missing engine outranks a missing model in the hint. With no speech helper the text says
    // to reinstall; with the helper present it asks for the 1750 MB model, the same figure as
    // download_mb in the catalogue.
    if (status[i]["engine"] == false)
      EXPECT_EQ(status[i]["hint"],
                std::string(hints[i].first) + " uygulama paketinde yok. Corvak'i yeniden kurun.");
    else
      EXPECT_EQ(status[i]["hint"], hints[i].second);
  }
}

// One plugin fills in the optional manifest members and the other has none of them, which shows
// which catalogue keys depend on the manifest.
TEST(PluginCatalogue, InstalledPluginsFollowWithTheirReadiness) {
  TempDir home;
  lay_plugin(
      home.path(), "full",
      R"("description":"D","author":"A","komut":"run","models":[{"id":"a","file":"a.bin","label":"A"},{"id":"b","file":"b.bin","label":"B"}])");
  corvak::testing::write_file(plugins_of(home.path()) / "full" / "run", "#!/bin/sh\n");
  lay_plugin(home.path(), "bare");
  // The choice is written straight into the settings table, under plugin.<id>.model, without going
  // through plugin_select_model. The insert is request 1 so that the catalogue in request 2
  // already sees it.
  const auto run =
      run_driver(home.path(),
                 {sql(1, "INSERT INTO settings (key, value) VALUES ('plugin.full.model', 'b')"),
                  cmd(2, "plugin_catalog")},
                 "CORVAK_DRIVER_SQL=1");
  ASSERT_EQ(run.status, 0) << run.log;
  const json list = run.answer(2)["ok"];
  ASSERT_TRUE(list.is_array()) << run.answer(2);
  // Seven built-ins plus the two folders laid above.
  ASSERT_EQ(list.size(), 9u) << run.answer(2);
  // "full" was laid first, yet "bare" comes before it, so the position does not follow the order
  // of creation.
  EXPECT_EQ(list[7]["id"], "bare");
  // No description, author, model choice or download sizes; the reason is there.
  EXPECT_EQ(keys(list[7]).size(), 20u) << list[7];
  const json& full = list[8];
  EXPECT_EQ(full["kind"], "external");
  EXPECT_EQ(full["enabled"], true);
  EXPECT_EQ(full["has_model_choice"], true);
  EXPECT_EQ(full["selected_model"], "b");
  // Neither a.bin nor b.bin was written, so the stored choice "b" is reported as selected while
  // its file is missing, and the reason says just that.
  EXPECT_EQ(full["model_status"], "missing");
  EXPECT_EQ(full["reason"], "Seçili model dosyası bulunamadı.");
  EXPECT_FALSE(full.contains("download_mb"));
  // Compared with a built-in entry, version follows name, description and author follow enabled,
  // and reason and selected_model close the list in place of the download sizes.
  EXPECT_EQ(ordered_keys(home.path(), 2, 8), (std::vector<std::string>{"id",
                                                                       "name",
                                                                       "version",
                                                                       "kind",
                                                                       "enables",
                                                                       "scopes",
                                                                       "needs",
                                                                       "installed",
                                                                       "enabled",
                                                                       "description",
                                                                       "author",
                                                                       "runnable",
                                                                       "has_command",
                                                                       "has_models",
                                                                       "has_model_choice",
                                                                       "model_required",
                                                                       "model_ready",
                                                                       "model_selected",
                                                                       "model_file_present",
                                                                       "model_status",
                                                                       "runtime_available",
                                                                       "reason",
                                                                       "selected_model"}));
}

// CORVAK_TEST_DESKTOP=log turns the opening of a folder into a log line, which is how the test can
// see what would have been shown.
TEST(PluginCatalogue, CancelAndRevealFolder) {
  TempDir home;
  const fs::path dir = lay_plugin(home.path(), "shown");
  const auto run = run_driver(
      home.path(),
      {cmd(1, "plugin_cancel", {{"id", "nobody"}}), cmd(2, "plugin_cancel", {{"id", "nobody"}}),
       cmd(3, "plugin_reveal_folder", {{"id", "shown"}}),
       cmd(4, "plugin_reveal_folder", {{"id", "speech"}}),
       cmd(5, "plugin_reveal_folder", {{"id", "absent"}})},
      "CORVAK_TEST_DESKTOP=log");
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  // Cancelling an id that has nothing to cancel is no error, and repeating it changes nothing.
  EXPECT_EQ(run.answer(2)["ok"], nullptr);
  EXPECT_EQ(run.answer(3)["ok"], nullptr) << run.answer(3);
  // The log writes the home folder as "~".
  EXPECT_NE(run.log.find("masaüstüne açılacak: ~/" + fs::relative(dir, home.path()).string()),
            std::string::npos)
      << run.log;
  // A built-in has no folder to reveal, so "speech" gets the same text as an id that does not
  // exist.
  EXPECT_EQ(run.answer(4)["err"], "Eklenti kurulu değil.");
  EXPECT_EQ(run.answer(5)["err"], "Eklenti kurulu değil.");
}

}  // namespace
