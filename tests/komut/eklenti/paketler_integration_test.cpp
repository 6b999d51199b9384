// Plugin packages through corvak-driver: the closed ZIP commands and
// uninstalling a plugin folder with its settings.
#include <gtest/gtest.h>

#include <string>

#include "db/sqlite.h"
#include "eklenti_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak::testing::eklenti;
using corvak::testing::run_driver;
using corvak::testing::TempDir;

// Each test lays files in a temporary home, sends one batch of commands to a single driver run,
// and then checks the answers by id, the folders left on disk and the log. Refusals are matched
// either as an error key or as a finished Turkish text. Here the three archive commands must
// refuse a present file and a missing one alike, so the answer cannot depend on what the path
// holds.
TEST(PluginPackages, ZipCommandsAreClosedAndOpenNothing) {
  TempDir home;
  const fs::path zip = home.path() / "pkg.zip";
  corvak::testing::write_file(zip, "PK\x03\x04 not really");
  std::vector<json> requests;
  // Three commands times three paths take ids 1 to 9 and leave id at 10, so the check loop below,
  // which stops before id, covers each request once.
  int id = 1;
  for (const char* name : {"install_plugin_zip", "update_plugin_zip", "inspect_plugin_zip"})
    for (const std::string& path :
         {zip.string(), (home.path() / "missing.zip").string(), std::string()})
      requests.push_back(cmd(id++, name, {{"path", path}}));
  const auto run = run_driver(home.path(), requests);
  ASSERT_EQ(run.status, 0) << run.log;
  for (int i = 1; i < id; ++i)
    EXPECT_TRUE(refused_with(run.answer(i), "error.backend.plugin_install_closed"))
        << run.answer(i);
  // A refused command must not create the plugin root as a side effect either.
  EXPECT_FALSE(fs::exists(plugins_of(home.path())));
  EXPECT_EQ(run.log.find("eklenti"), std::string::npos) << run.log;
}

TEST(PluginPackages, UninstallRefusesWhatIsNotThatPlugin) {
  TempDir home;
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  corvak::testing::write_file(elsewhere / "keep", "x");
  lay_plugin(home.path(), "other");  // makes the root
  // The link leads to a real folder, so a folder check that followed links would accept it. The
  // "linked" case expects the same refusal as a plain file.
  fs::create_directory_symlink(elsewhere, plugins_of(home.path()) / "linked");
  corvak::testing::write_file(plugins_of(home.path()) / "plainfile", "x");
  lay_plugin(home.path(), "wrongid");
  corvak::testing::write_file(plugins_of(home.path()) / "wrongid" / "manifest.json",
                              R"({"id":"another","name":"N","version":"1","enables":["x"]})");
  // The id matches the folder here and only the enables list is empty, yet the expected refusal is
  // the one used for a mismatched id.
  lay_plugin(home.path(), "noenables");
  corvak::testing::write_file(plugins_of(home.path()) / "noenables" / "manifest.json",
                              R"({"id":"noenables","name":"N","version":"1","enables":[]})");
  fs::create_directories(plugins_of(home.path()) / "nomanifest");

  struct Case {
    std::string id;
    std::string refusal;
  };
  const Case cases[] = {
      {"a/b", "error.plugin.bad_id"},
      {"..", "error.plugin.bad_id"},
      {"absent", "Eklenti kurulu değil."},
      {"plainfile", "error.plugin.not_a_folder"},
      {"linked", "error.plugin.not_a_folder"},
      {"nomanifest", "Bu klasör geçerli bir eklenti değil."},
      {"wrongid", "Eklenti kimliği klasörüyle uyuşmuyor."},
      {"noenables", "Eklenti kimliği klasörüyle uyuşmuyor."},
  };
  std::vector<json> requests;
  // Ids are the case index plus one: cases[0] is answered as id 1 and cases[7] as id 8. The loop
  // after the run relies on the same offset.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    requests.push_back(cmd(static_cast<int>(i + 1), "uninstall_plugin", {{"id", cases[i].id}}));
  const auto run = run_driver(home.path(), requests);
  ASSERT_EQ(run.status, 0) << run.log;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    EXPECT_TRUE(refused_with(run.answer(static_cast<int>(i + 1)), cases[i].refusal))
        << run.answer(static_cast<int>(i + 1));
  }
  // A refusal has to leave the disk as it was: the link, the file behind it and the refused
  // folders. "other" is named by no command and must survive as well.
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
  EXPECT_TRUE(fs::is_symlink(plugins_of(home.path()) / "linked"));
  for (const char* kept : {"wrongid", "noenables", "nomanifest", "other"})
    EXPECT_TRUE(fs::exists(plugins_of(home.path()) / kept)) << kept;

  // With no plugin laid at all, the answer is the same text as for a plugin absent from an
  // existing root.
  TempDir rootless;
  const auto none = run_driver(rootless.path(), {cmd(1, "uninstall_plugin", {{"id", "x"}})});
  EXPECT_EQ(none.answer(1)["err"], "Eklenti kurulu değil.");
}

TEST(PluginPackages, UninstallRemovesTheFolderAndOnlyItsOwnSettings) {
  TempDir home;
  const fs::path dir = lay_plugin(home.path(), "a_b");
  const fs::path outside = home.path() / "outside";
  fs::create_directories(outside);
  corvak::testing::write_file(outside / "keep", "x");
  fs::create_directory_symlink(outside, dir / "link");  // removed as a link, not followed
  lay_plugin(home.path(), "bare");
  // The seeded keys are near misses of a_b. In SQL LIKE an underscore matches any one character,
  // so an unescaped pattern for plugin.a_b. would also take the aXb and a-b rows. The a_bc row
  // catches a prefix match that leaves out the closing dot.
  const auto run = run_driver(
      home.path(),
      {sql(1,
           "INSERT INTO settings (key, value) VALUES ('plugin.a_b.enabled', '0'), "
           "('plugin.a_b.model', 'm'), ('plugin.aXb.enabled', '0'), ('plugin.a-b.enabled', '0'), "
           "('plugin.a_bc.enabled', '0')"),
       cmd(2, "uninstall_plugin", {{"id", "a_b"}}), cmd(3, "uninstall_plugin", {{"id", "bare"}}),
       cmd(4, "uninstall_plugin", {{"id", "a_b"}})},
      "CORVAK_DRIVER_SQL=1");
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(2)["ok"], nullptr) << run.answer(2);
  EXPECT_EQ(run.answer(3)["ok"], nullptr) << run.answer(3);
  // The second uninstall of a_b, in the same run, finds the folder already gone.
  EXPECT_EQ(run.answer(4)["err"], "Eklenti kurulu değil.");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_NE(run.log.find("eklenti kaldırıldı: a_b"), std::string::npos);
  // Two of the five seeded rows belong to a_b, enabled and model, so a count above 2 would mean a
  // neighbour's setting went too.
  EXPECT_NE(run.log.find("a_b: 2 eklenti ayarı silindi"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("eklenti kaldırıldı: bare"), std::string::npos);
  // The settings line has the id followed by a colon. "bare" had no settings, so no such line may
  // appear for it.
  EXPECT_EQ(run.log.find("bare: "), std::string::npos) << run.log;

  auto db = corvak::db::Connection::open(
      corvak::testing::driver_data_dir(home.path()) / "corvak.db", corvak::db::OpenMode::ReadOnly);
  ASSERT_TRUE(db.has_value());
  // Text sorts by bytes here, '-' before 'X' before '_', which fixes the order of the three
  // survivors. A failed query turns into no text and so fails the comparison.
  EXPECT_EQ(db->query_optional_text(
                  "SELECT group_concat(key, ',') FROM (SELECT key FROM settings WHERE key "
                  "LIKE 'plugin.a%' ORDER BY key)")
                .value_or(std::nullopt),
            "plugin.a-b.enabled,plugin.aXb.enabled,plugin.a_bc.enabled");
}

}  // namespace
