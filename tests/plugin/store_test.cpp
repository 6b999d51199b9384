// The plugin folders as the store scans them, and the readiness of a plugin
// from its program, its model choice and its model file on disk.
#include "plugin/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include <filesystem>
#include <string>
#include <vector>

#include "db/settings.h"
#include "db/sqlite.h"
#include "settings_home.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;

// Tests write real plugin folders below the store's root, then list them and compare the result
// and the log text. The settings table from the base class holds the model choices.
class PluginStoreTest : public SettingsHomeTest {
 protected:
  static fs::path plugins() { return plugins_root(); }
  // A plugin folder whose manifest has the given extra members.
  fs::path plugin(const std::string& folder, const std::string& extra = "",
                  const std::string& id = "") const {
    // The extra members are raw JSON text put in before the closing brace, so "frames":0 gives a
    // manifest that ends in "enables":["x"],"frames":0}. An empty id means the folder's name;
    // another id makes the two disagree.
    const std::string manifest = R"({"id":")" + (id.empty() ? folder : id) +
                                 R"(","name":"N","version":"1","enables":["x"])" +
                                 (extra.empty() ? "" : "," + extra) + "}";
    // write_file takes a path relative to the test's root, hence the conversion. The caller gets
    // the plugin's folder back, not the manifest.
    return write_file(fs::relative(plugins() / folder / "manifest.json", root()), manifest)
        .parent_path();
  }
  void put(const fs::path& file, const std::string& bytes, bool executable = false) const {
    write_file(fs::relative(file, root()), bytes, executable);
  }
  // Scans the folders anew on each call, so it sees files written since the last one. An ASSERT
  // cannot be used in a function that returns a value, so a missing id records a failure and gives
  // back an empty plugin.
  KuruluEklenti only(const std::string& id) const {
    for (auto& p : list_installed_plugins())
      if (p.tanim.id == id) return p;
    ADD_FAILURE() << "not listed: " << id;
    return {};
  }
};

TEST_F(PluginStoreTest, NoFolderPlainFilesAndFoldersWithoutManifestListNothingQuietly) {
  EXPECT_TRUE(list_installed_plugins().empty());
  put(plugins() / "loose.json", "{}");
  fs::create_directories(plugins() / "empty");
  EXPECT_TRUE(list_installed_plugins().empty());
  // A folder without a manifest is simply not a plugin and leaves no line in the log, unlike the
  // broken ones in the next test.
  EXPECT_EQ(log_text(), "");
}

TEST_F(PluginStoreTest, SkippedFoldersAreLoggedAndTheRestSortedByBytes) {
  plugin("b");
  // Both numbers are out of range and are pulled to the nearest limit instead of refusing the
  // plugin: 0 frames becomes 1, and a timeout of 3600 becomes 900.
  plugin("a", R"("frames":0,"timeout":3600)");
  plugin("B");
  // The manifest is complete. It is refused only because a built-in plugin already has this id.
  plugin("text");
  plugin("a b");
  plugin("other", "", "another");
  put(plugins() / "none" / "manifest.json",
      R"({"id":"none","name":"N","version":"1","enables":[]})");
  put(plugins() / "broken" / "manifest.json", R"({"id":"broken"})");
  // The manifest for linked is written through the link, so it lands in real. Seen as linked, the
  // folder matches its id and is listed; seen as real, the id differs from the folder's name and
  // it is skipped.
  fs::create_directories(plugins() / "real");
  fs::create_directory_symlink(plugins() / "real", plugins() / "linked");
  plugin("linked");

  std::vector<std::string> ids;
  for (const auto& p : list_installed_plugins()) ids.push_back(p.tanim.id);
  // Byte order puts capitals first: "B" is 0x42 and "a" is 0x61. An order that ignored case would
  // give a, b (or B), linked.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b", "linked"}));
  const auto a = only("a");
  EXPECT_EQ(a.frames, 1u);
  EXPECT_EQ(a.timeout, 900u);
  EXPECT_EQ(a.dir, (plugins() / "a").string());

  const std::string log = log_text();
  for (const char* line : {
           "eklenti atlandı: 'text' gömülü bir eklentinin kimliği",
           "eklenti atlandı: geçersiz kimlik 'a b'",
           "eklenti atlandı: klasör 'other' ama kimlik 'another'",
           "eklenti 'none' hiçbir şey açmıyor, atlandı",
           "eklenti tanımı okunamadı (broken): missing field `name`",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A manifest that is a FIFO, a link to a device, a link out of the folder
// or far too large is refused with its reason, at once, and the good
// plugins beside it are listed.
TEST_F(PluginStoreTest, ManifestsThatAreNotPlainFilesOfTheFolderAreRefusedAtOnce) {
  plugin("good");
  plugin("inner", "", "");
  fs::create_directories(plugins() / "fifo");
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and here nobody
  // does. The scan has to notice the file's kind without waiting on it.
  ASSERT_EQ(mkfifo((plugins() / "fifo" / "manifest.json").c_str(), 0644), 0);
  fs::create_directories(plugins() / "zero");
  // /dev/zero never reaches an end, so reading this manifest to its end would not finish. The log
  // shows it refused for leading out of the folder.
  fs::create_symlink("/dev/zero", plugins() / "zero" / "manifest.json");
  // The content is a valid manifest whose id matches the folder out, so the link's target is the
  // only reason to refuse it.
  const fs::path outside =
      write_file("elsewhere.json", R"({"id":"out","name":"N","version":"1","enables":["x"]})");
  fs::create_directories(plugins() / "out");
  fs::create_symlink(outside, plugins() / "out" / "manifest.json");
  // The name alone is 2 << 20, that is 2097152 bytes, twice the limit of 1048576 that the log line
  // gives. The rest of the manifest is in order.
  put(plugins() / "big" / "manifest.json", R"({"id":"big","name":")" + std::string(2 << 20, 'n') +
                                               R"(","version":"1","enables":["x"]})");
  // A link that stays inside its folder is read as before.
  fs::rename(plugins() / "inner" / "manifest.json", plugins() / "inner" / "real.json");
  // The target is relative and so resolves within inner: being a link is not the reason for a
  // refusal, leaving the folder is.
  fs::create_symlink("real.json", plugins() / "inner" / "manifest.json");

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> ids;
  for (const auto& p : list_installed_plugins()) ids.push_back(p.tanim.id);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ids, (std::vector<std::string>{"good", "inner"}));
  const std::string log = log_text();
  for (const char* line : {
           "eklenti atlandı: 'fifo' içindeki manifest.json okunmadı: düz bir dosya değil",
           "eklenti atlandı: 'zero' içindeki manifest.json okunmadı: eklenti klasörünün dışını "
           "gösteriyor",
           "eklenti atlandı: 'out' içindeki manifest.json okunmadı: eklenti klasörünün dışını "
           "gösteriyor",
           "eklenti atlandı: 'big' içindeki manifest.json okunmadı: 1048576 bayttan büyük",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(PluginStoreTest, ModelChoiceFollowsTheSettingOrTheOnlyOption) {
  plugin(
      "two",
      R"("models":[{"id":"s","file":"s.bin","label":"S"},{"id":"l","file":"l.bin","label":"L"}])");
  plugin("one", R"("model":{"file":"m.bin","runtime":"ffmpeg"})");
  // With two options and no setting there is no choice: the first one is not taken by default.
  EXPECT_FALSE(selected_plugin_model(*db_, only("two")));
  // A single "model" member carries no id of its own in the manifest and gets "default".
  EXPECT_EQ(selected_plugin_model(*db_, only("one"))->id, "default");
  ASSERT_TRUE(db::write_setting(*db_, "plugin.two.model", "nope"));
  // A setting that names no existing option counts as no choice, not as an error.
  EXPECT_FALSE(selected_plugin_model(*db_, only("two")));
  ASSERT_TRUE(db::write_setting(*db_, "plugin.two.model", "l"));
  EXPECT_EQ(selected_plugin_model(*db_, only("two"))->file, "l.bin");
}

TEST_F(PluginStoreTest, Readiness) {
  struct Case {
    std::string name;
    std::string extra;  // manifest members
    std::vector<std::pair<std::string, std::string>> files;
    std::string status;
    bool runnable;
    // Empty exactly in the rows that can run; the others expect one definite reason.
    std::optional<std::string> reason;
  };
  const std::string run = R"("komut":"run.sh")";
  const std::string two =
      run +
      R"(,"models":[{"id":"s","file":"s.bin","label":"S"},{"id":"l","file":"l.bin","label":"L"}])";
  // The capital extension is accepted for llama, while the llamabin row has the same bytes under
  // .bin and is refused. So the name counts as well as the content.
  const std::string llama = run + R"(,"model":{"file":"m.GGUF","runtime":"llama"})";
  // Status and runnable are separate answers: llamagguf has a good model and still cannot run
  // without its engine. An empty file is "invalid" and an absent one "missing". The nokomut row
  // also has an unknown need but gets the reason about the program, so the program is judged
  // before the needs.
  const Case cases[] = {
      {"nomodel", run, {}, "none", true, std::nullopt},
      {"twoopts", two, {}, "missing", false, "Bu eklenti için bir model seçip indirmen gerekiyor."},
      {"chosenmissing",
       run + R"(,"model":{"file":"m.bin","runtime":"x"})",
       {},
       "missing",
       false,
       "Seçili model dosyası bulunamadı."},
      {"downloading",
       run + R"(,"models":[{"id":"s","file":"s.bin","label":"S"}])",
       {{"s.bin.indiriliyor", ""}},
       "downloading",
       false,
       "Model indiriliyor."},
      {"emptymodel",
       run + R"(,"models":[{"id":"s","file":"s.bin","label":"S"}])",
       {{"s.bin", ""}},
       "invalid",
       false,
       "Seçili model dosyası geçerli değil."},
      {"badname",
       run + R"(,"models":[{"id":"s","file":"../s.bin","label":"S"}])",
       {},
       "invalid",
       false,
       "Seçili model dosyası geçerli değil."},
      {"llamabin",
       run + R"(,"model":{"file":"m.bin","runtime":"llama"})",
       {{"m.bin", "GGUFxxxx"}},
       "invalid",
       false,
       "Seçili model dosyası geçerli değil."},
      {"llamagguf",
       llama,
       {{"m.GGUF", "GGUFxxxx"}},
       "ready",
       false,
       "Bu model için gereken çalışma motoru bulunamadı."},
      {"plainready",
       run + R"(,"models":[{"id":"s","file":"s.bin","label":"S"}])",
       {{"s.bin", "x"}},
       "ready",
       true,
       std::nullopt},
      {"nokomut",
       R"("needs":["bogus"])",
       {},
       "none",
       false,
       "Eklentinin çalıştırma programı bulunamadı."},
      {"komutescapes",
       R"("komut":"../run.sh")",
       {},
       "none",
       false,
       "Eklentinin çalıştırma programı bulunamadı."},
      {"badneeds",
       run + R"(,"needs":["bogus"])",
       {},
       "none",
       false,
       "Eklenti sözleşmesi bu Corvak sürümüyle uyumlu değil."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = plugin(c.name, c.extra);
    // Written for each row, including the one whose manifest names no program: a script that
    // merely lies in the folder does not make the plugin runnable.
    put(dir / "run.sh", "#!/bin/sh\n", true);
    for (const auto& [file, bytes] : c.files) put(dir / file, bytes);
    // The folders of earlier rows stay in place, so the plugin is picked by id from a list that
    // grows with each row.
    const auto r = evaluate_plugin_readiness(*db_, only(c.name));
    EXPECT_EQ(r.model_status, c.status);
    EXPECT_EQ(r.runnable, c.runnable);
    EXPECT_EQ(r.reason, c.reason);
    // Holds for each row: a plugin that offers models cannot do without one.
    EXPECT_EQ(r.model_required, r.has_models);
  }
  // The side file makes it "downloading" whether or not the model is there.
  put(plugins() / "downloading" / "s.bin", "x");
  // Builds on the folder the loop left behind, where the side file still lies. Now s.bin is there
  // too, so presence and status are reported separately: the file is present, yet the download
  // counts as unfinished.
  const auto r = evaluate_plugin_readiness(*db_, only("downloading"));
  EXPECT_EQ(r.model_status, "downloading");
  EXPECT_TRUE(r.model_file_present);
  // No setting was written for this plugin; its only option counts as selected.
  EXPECT_EQ(r.selected_model, "s");
}

}  // namespace
}  // namespace corvak::plugin
