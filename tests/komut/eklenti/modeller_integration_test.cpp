// The model commands through corvak-driver on fixture plugin folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "eklenti_fixture.h"
#include "platform/child_process.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak::testing::eklenti;
using corvak::testing::run_driver;
using corvak::testing::TempDir;

// Exercises listing, choosing, downloading and removing plugin models through the driver, using a
// plugin called "demo" whose manifest offers them. The first two tests share one set of six
// models, each made to reach a different outcome, and need no server. Requests within a run build
// on each other, so a read placed after a choice or a removal sees its effect. The last test
// serves a file over local HTTPS, downloads it in one run and looks at the catalogue in a second
// run on the same home.
json setting(int id, const std::string& key) { return cmd(id, "get_setting", {{"key", key}}); }

// A fragment of manifest members for lay_plugin, hence no outer braces. "small" has an https
// address, "big" has none, "plain" uses http, "caps" writes the scheme in capitals, "escape" names
// a file outside the plugin folder, and "folder" is a name the removal test turns into a
// directory.
const std::string kOptions =
    R"("models":[{"id":"small","file":"small.bin","label":"Small","size_mb":5,"ram_gb":1,"does":["x"],"url":"https://127.0.0.1:1/small.bin"},)"
    R"({"id":"big","file":"big.bin","label":"Big"},)"
    R"({"id":"plain","file":"plain.bin","label":"Plain","url":"http://127.0.0.1/plain.bin"},)"
    R"({"id":"caps","file":"caps.bin","label":"Caps","url":"HTTPS://127.0.0.1/caps.bin"},)"
    R"({"id":"escape","file":"../x.bin","label":"Escape"},)"
    R"({"id":"folder","file":"folder","label":"Folder"}])";

// Only small.bin exists on disk, so installed and selected can be told apart: "small" is installed
// but not chosen, "big" is chosen but not installed.
TEST(PluginModels, ListingAndChoosing) {
  TempDir home;
  const fs::path dir = lay_plugin(home.path(), "demo", kOptions);
  corvak::testing::write_file(dir / "small.bin", "m");
  const auto run = run_driver(
      home.path(),
      {cmd(1, "plugin_models", {{"id", "speech"}}), cmd(2, "plugin_models", {{"id", "absent"}}),
       cmd(3, "plugin_select_model", {{"id", "demo"}, {"model", "big"}}),
       cmd(4, "plugin_models", {{"id", "demo"}}), setting(5, "plugin.demo.model"),
       cmd(6, "plugin_select_model", {{"id", "demo"}, {"model", "nope"}}),
       cmd(7, "plugin_select_model", {{"id", "speech"}, {"model", "base"}}),
       setting(8, "speech.quality"),
       cmd(9, "plugin_select_model", {{"id", "speech"}, {"model", "turbo"}}),
       setting(10, "speech.quality"),
       cmd(11, "plugin_select_model", {{"id", "visual"}, {"model", "siglip2-base-p16-384"}}),
       setting(12, "search.quality"),
       cmd(13, "plugin_select_model", {{"id", "text"}, {"model", "x"}}),
       cmd(14, "plugin_select_model", {{"id", "absent"}, {"model", "x"}})});
  ASSERT_EQ(run.status, 0) << run.log;
  // A built-in answers with an empty list, while an unknown plugin is an error.
  EXPECT_EQ(run.answer(1)["ok"], json::array());
  EXPECT_EQ(run.answer(2)["err"], "Eklenti kurulu değil.");
  EXPECT_EQ(run.answer(3)["ok"], nullptr);
  const json rows = run.answer(4)["ok"];
  // All six are listed, including the ones that can't be downloaded.
  ASSERT_EQ(rows.size(), 6u) << run.answer(4);
  // The whole row is compared, so the manifest's file and url must not appear in it. The last
  // three values come from small.bin on disk, the choice of "big" in request 3, and the https
  // address.
  EXPECT_EQ(rows[0],
            json::parse(R"({"id":"small","label":"Small","size_mb":5,"ram_gb":1,"does":["x"],)"
                        R"("installed":true,"selected":false,"downloadable":true})"));
  EXPECT_EQ(rows[1]["selected"], true);
  EXPECT_EQ(rows[1]["installed"], false);
  EXPECT_EQ(rows[1]["downloadable"], false);
  EXPECT_EQ(rows[4]["installed"], false);  // a name that would leave the folder
  EXPECT_EQ(run.answer(5)["ok"], "big");
  // An unknown model of an installed plugin, a speech quality that is not offered, and any choice
  // for "text" are refused alike.
  for (int id : {6, 7, 13})
    EXPECT_TRUE(refused_with(run.answer(id), "error.backend.plugin_model_missing")) << id;
  // The refused "base" left the setting unset; request 10 reads it again after "turbo" was
  // accepted.
  EXPECT_EQ(run.answer(8)["ok"], nullptr);
  EXPECT_EQ(run.answer(10)["ok"], "turbo");
  // Built-ins keep their choice under their own settings, here search.quality, not under
  // plugin.<id>.model.
  EXPECT_EQ(run.answer(12)["ok"], "siglip2-base-p16-384");
  EXPECT_EQ(run.answer(14)["err"], "Eklenti kurulu değil.");
}

TEST(PluginModels, RemovingAndTheRefusalsBeforeAnyDownload) {
  TempDir home;
  const fs::path dir = lay_plugin(home.path(), "demo", kOptions);
  corvak::testing::write_file(dir / "small.bin", "m");
  // A real directory under the model's file name, so that request 10 meets something that exists
  // but is not a file.
  fs::create_directories(dir / "folder");
  // Request 1 has to stay ahead of request 15: it succeeds because small.bin is already there, and
  // after the removal it would have to fetch the file.
  const auto run = run_driver(
      home.path(),
      {cmd(1, "plugin_download_model", {{"id", "demo"}, {"model", "small"}}),  // already there
       cmd(2, "plugin_download_model", {{"id", "demo"}, {"model", "big"}}),
       cmd(3, "plugin_download_model", {{"id", "demo"}, {"model", "plain"}}),
       cmd(4, "plugin_download_model", {{"id", "demo"}, {"model", "caps"}}),
       cmd(5, "plugin_download_model", {{"id", "demo"}, {"model", "escape"}}),
       cmd(6, "plugin_download_model", {{"id", "speech"}, {"model", "turbo"}}),
       cmd(7, "plugin_download_model", {{"id", "absent"}, {"model", "x"}}),
       cmd(8, "plugin_download_model", {{"id", "demo"}, {"model", "nope"}}),
       cmd(9, "plugin_remove_model", {{"id", "demo"}, {"model", "big"}}),  // never downloaded
       cmd(10, "plugin_remove_model", {{"id", "demo"}, {"model", "folder"}}),
       cmd(11, "plugin_remove_model", {{"id", "demo"}, {"model", "escape"}}),
       cmd(12, "plugin_remove_model", {{"id", "demo"}, {"model", "nope"}}),
       cmd(13, "plugin_remove_model", {{"id", "absent"}, {"model", "x"}}),
       cmd(14, "plugin_remove_model", {{"id", "visual"}, {"model", "x"}}),
       cmd(15, "plugin_remove_model", {{"id", "demo"}, {"model", "small"}}),
       cmd(16, "pause_download", {{"id", "speech"}}),
       cmd(17, "pause_download", {{"id", "plugin:"}})});
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  EXPECT_TRUE(refused_with(run.answer(2), "error.backend.model_url_missing")) << run.answer(2);
  EXPECT_TRUE(refused_with(run.answer(3), "error.backend.model_url_invalid")) << run.answer(3);
  EXPECT_TRUE(refused_with(run.answer(4), "error.backend.model_url_invalid")) << run.answer(4);
  // A file name that leaves the folder is refused as if the model did not exist; removing the same
  // model in request 11 names the bad file name instead.
  for (int id : {5, 6, 8})
    EXPECT_TRUE(refused_with(run.answer(id), "error.backend.plugin_model_missing")) << id;
  EXPECT_TRUE(refused_with(run.answer(7), "error.backend.plugin_missing")) << run.answer(7);
  // Removing a model whose file is absent is no error, unlike removing one the manifest does not
  // list.
  EXPECT_EQ(run.answer(9)["ok"], nullptr);
  EXPECT_EQ(run.answer(10)["err"], "Model yolu geçerli bir dosya değil.");
  EXPECT_EQ(run.answer(11)["err"], "Model dosya adı geçersiz.");
  EXPECT_EQ(run.answer(12)["err"], "Bu eklentide öyle bir model yok.");
  EXPECT_TRUE(refused_with(run.answer(13), "error.backend.plugin_missing"));
  EXPECT_TRUE(refused_with(run.answer(14), "error.backend.plugin_model_missing"));
  EXPECT_EQ(run.answer(15)["ok"], nullptr);
  EXPECT_FALSE(fs::exists(dir / "small.bin"));
  // The refusal must also leave the directory in place.
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(run.answer(16)["ok"], nullptr);
  EXPECT_EQ(run.answer(17)["ok"], nullptr);
}

// A loopback HTTPS server with a certificate made for the test; curl trusts
// it through CURL_CA_BUNDLE.
TEST(PluginModels, ADownloadLandsInThePluginFolderAndTheModelTurnsReady) {
  TempDir home;
  const fs::path served = home.path() / "served";
  fs::create_directories(served);
  std::string body;
  // 7 bytes times 20000 makes 140,000, with control bytes among them so that a transfer that
  // treats the file as text would show.
  for (int i = 0; i < 20000; ++i) body += "MODEL\x01\x02";
  corvak::testing::write_file(served / "m.bin", body);
  const fs::path cert = home.path() / "cert.pem", key = home.path() / "key.pem";
  // curl checks an IP host against the certificate's subjectAltName, so the address is given there
  // as well as in CN. -nodes leaves the key without a passphrase, so the server can load it
  // unattended.
  const std::string make_cert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  auto server = corvak::ChildProcess::spawn(
      corvak::Command{
          "/usr/bin/python3",
          {CORVAK_SOURCE_DIR + "/tests/fixtures/makine/loopback_server.py", served.string(),
           (home.path() / "port").string(), "--tls", cert.string(), key.string()}},
      corvak::SpawnOptions{});
  ASSERT_TRUE(server.has_value());
  // Waits for the port file for at most 250 times 20 ms, about 5 seconds.
  for (int i = 0; i < 250 && !fs::exists(home.path() / "port"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string port = corvak::testing::read_file(home.path() / "port");
  ASSERT_FALSE(port.empty());

  // The manifest can be laid only now, because its address contains the port the server was given.
  const fs::path dir = lay_plugin(
      home.path(), "demo",
      R"("models":[{"id":"m","file":"m.bin","label":"M","size_mb":1,"url":"https://127.0.0.1:)" +
          port + R"(/m.bin"}])");
  const auto run =
      run_driver(home.path(), {cmd(1, "plugin_download_model", {{"id", "demo"}, {"model", "m"}})},
                 "CURL_CA_BUNDLE='" + cert.string() + "'");
  // Stopped before the assertions on the run, since a failing ASSERT returns at once and would
  // skip this.
  server->kill();
  (void)server->wait();
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.answer(1)["ok"], nullptr) << run.answer(1) << run.log;
  EXPECT_EQ(corvak::testing::read_file(dir / "m.bin"), body);
  // A synchronous command does not wait for the download: ask afterwards.
  const auto after = run_driver(home.path(), {cmd(2, "plugin_catalog")});
  const json list = after.answer(2)["ok"];
  // Seven built-ins and "demo", which therefore sits at index 7.
  ASSERT_EQ(list.size(), 8u) << after.answer(2);
  EXPECT_EQ(list[7]["model_status"], "ready");
  // No plugin_select_model was sent, yet the plugin's one model counts as selected once it has
  // been downloaded.
  EXPECT_EQ(list[7]["selected_model"], "m");
}

}  // namespace
