// The checks a request passes before any plugin program starts, and the
// bubblewrap command they turn into, over real folders of a test home.
#include "plugin/calistirma/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "runtime/files.h"
#include "support/temp_home.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lays one valid plugin, with a program and a model, below the application's own folder. The tests
// bend a valid request or call the command builder directly. The work folder is only named here,
// not created.
class SandboxInputTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    plugin_ = app_support_dir() / "plugins" / "demo";
    fs::create_directories(plugin_);
    testing::write_file(plugin_ / "run", "#!/bin/sh\n");
    testing::write_file(plugin_ / "model.onnx", "m");
    work_ = app_support_dir() / "work" / "run-1";
  }
  // Leaves out the runtimes and the model path. Since this request is accepted, both are optional,
  // while the strict reading test shows that plugin_dir is required.
  json request() const {
    return {
        {"plugin_dir", plugin_.string()}, {"work_dir", work_.string()}, {"clips", json::array()}};
  }
  fs::path plugin_, work_;
};

TEST_F(SandboxInputTest, RefusesEveryPathThatLeavesItsPlace) {
  const fs::path outside = root() / "outside";
  fs::create_directories(outside / "dir");
  testing::write_file(outside / "model.onnx", "m");
  // Both links lie in the plugin's folder and differ only in where they lead, so the check has to
  // judge the resolved target and not the path as written.
  fs::create_symlink(outside / "model.onnx", plugin_ / "link-out.onnx");
  fs::create_symlink(plugin_ / "model.onnx", plugin_ / "link-in.onnx");
  // These folders really exist, so the rows that use them are refused for their place and not
  // because something is missing.
  fs::create_directories(app_support_dir() / "plugins" / "nested" / "inner");
  fs::create_directories(app_support_dir() / "other");

  struct Case {
    const char* name;
    // Gets the request and the plugin folder handed to the check beside it, so a row can move both
    // together or let them disagree.
    std::function<void(json&, fs::path&)> change;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"plain", [](json&, fs::path&) {}, ""},
      {"work two levels down",
       [&](json& r, fs::path&) { r["work_dir"] = (work_ / "deeper").string(); },
       "Eklenti çalışma klasörü Corvak iş alanının doğrudan çocuğu değil."},
      {"work is the root",
       [&](json& r, fs::path&) { r["work_dir"] = (app_support_dir() / "work").string(); },
       "Eklenti çalışma klasörü Corvak iş alanının doğrudan çocuğu değil."},
      {"plugin not under plugins",
       [&](json& r, fs::path& p) {
         // The folder and the request move together. If only one did, the row would meet the
         // mismatch error instead of the one about the plugin root.
         p = app_support_dir() / "other";
         r["plugin_dir"] = p.string();
       },
       "Eklenti klasörü Corvak plugin kökünün doğrudan çocuğu değil."},
      {"plugin two levels down",
       [&](json& r, fs::path& p) {
         // nested is a direct child of plugins and inner is not: one level too deep is enough for
         // a refusal.
         p = app_support_dir() / "plugins" / "nested" / "inner";
         r["plugin_dir"] = p.string();
       },
       "Eklenti klasörü Corvak plugin kökünün doğrudan çocuğu değil."},
      {"request names another plugin",
       [&](json& r, fs::path&) {
         // Here only the request changes. nested would be a proper place for a plugin, so the sole
         // thing wrong is that it is not the folder the caller passed.
         r["plugin_dir"] = (app_support_dir() / "plugins" / "nested").string();
       },
       "Eklenti sandbox girdisindeki plugin klasörü eşleşmiyor."},
      {"model link leading out",
       [&](json& r, fs::path&) { r["model_path"] = (plugin_ / "link-out.onnx").string(); },
       "Eklenti modeli plugin klasörünün dışında."},
      {"model link staying in",
       [&](json& r, fs::path&) { r["model_path"] = (plugin_ / "link-in.onnx").string(); }, ""},
      {"model null", [&](json& r, fs::path&) { r["model_path"] = nullptr; }, ""},
      {"runtime is a folder",
       [&](json& r, fs::path&) {
         r["runtimes"] = {{"ffmpeg", (outside / "dir").string()}};
       },
       "Eklenti runtime yolu bir dosya değil."},
      {"frame outside the work folder",
       [&](json& r, fs::path&) {
         // The frame is a real file, so this row tests its location alone. It sits one level down,
         // in the frames of a clip.
         r["clips"] = json::array({{{"frames", json::array({(outside / "model.onnx").string()})}}});
       },
       "Eklenti karesi kontrollü çalışma alanının dışında."},
      {"missing model",
       [&](json& r, fs::path&) { r["model_path"] = (plugin_ / "absent.onnx").string(); },
       "Eklenti sandbox model yolu doğrulanamadı: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh request and the demo folder, so no change carries over to the
    // next one.
    json r = request();
    fs::path folder = plugin_;
    c.change(r, folder);
    auto checked = plugin::calistirma::check_sandbox_input(r.dump(), folder);
    if (c.error.empty()) {
      ASSERT_TRUE(checked.has_value()) << checked.error();
      // canonical throws on a path that does not exist, so this line also shows that the work
      // folder is there after the check, and that its path is handed on resolved.
      EXPECT_EQ(checked->work_dir, fs::canonical(work_).string());
    } else {
      ASSERT_FALSE(checked.has_value());
      // The whole text is compared. For the missing model this includes the system's own wording
      // after the colon.
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST_F(SandboxInputTest, RequestTextIsReadStrictly) {
  const std::string base = request().dump();
  // A valid object followed by more text, a repeated field, a missing field, and valid JSON that
  // is not an object. Where the expected text ends at the colon, the parser's own detail is left
  // open.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base + " x", "Eklenti sandbox girdisi okunamadı: "},
      {R"({"plugin_dir":"a","plugin_dir":"b","work_dir":"c"})",
       "Eklenti sandbox girdisi okunamadı: duplicate field `plugin_dir`"},
      {R"({"work_dir":"c"})", "Eklenti sandbox girdisi okunamadı: missing field `plugin_dir`"},
      {"[1]", "Eklenti sandbox girdisi okunamadı: "},
  };
  for (const auto& [text, prefix] : cases) {
    SCOPED_TRACE(text);
    // The folder passed here is valid, so only the text can be the cause of a refusal.
    auto checked = plugin::calistirma::check_sandbox_input(text, plugin_);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().starts_with(prefix)) << checked.error();
  }
  // Whitespace after the object is no trailing text.
  EXPECT_TRUE(plugin::calistirma::check_sandbox_input(base + " \n", plugin_).has_value());
}

TEST_F(SandboxInputTest, TwoKeysNamingOneFileGiveOneRule) {
  const fs::path tool = write_file("tools/ffmpeg", "x");
  // ffprobe is a link to ffmpeg, so two keys with two different paths resolve to one file.
  fs::create_symlink(tool, root() / "tools" / "ffprobe");
  json r = request();
  r["runtimes"] = {{"ffmpeg", tool.string()}, {"ffprobe", (root() / "tools" / "ffprobe").string()}};
  auto checked = plugin::calistirma::check_sandbox_input(r.dump(), plugin_);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  // One entry for two keys, and it is the resolved path, not the link.
  EXPECT_EQ(checked->runtime_files, std::vector<std::string>{fs::canonical(tool).string()});

  // The same file is passed twice on purpose: the profile must drop duplicates by itself and not
  // rely on the check having done so.
  auto rules = plugin::calistirma::build_sandbox_profile(
      fs::canonical(plugin_).string(), checked->work_dir,
      {checked->runtime_files[0], checked->runtime_files[0]});
  ASSERT_TRUE(rules.has_value()) << rules.error();
  EXPECT_EQ(std::ranges::count_if(*rules,
                                  [&](const plugin::calistirma::SandboxRule& rule) {
                                    return rule.path == checked->runtime_files[0];
                                  }),
            1);
  // The work folder is the only writable place, and it comes last.
  EXPECT_EQ(std::ranges::count_if(*rules,
                                  [](const plugin::calistirma::SandboxRule& r) {
                                    return r.access ==
                                           plugin::calistirma::SandboxRule::Access::Write;
                                  }),
            1);
  // Bubblewrap carries out its mounts in the order given, and a later one can cover an earlier
  // one. With the writable folder last, no read-only rule can hide it.
  EXPECT_EQ(rules->back(),
            (plugin::calistirma::SandboxRule{
                plugin::calistirma::SandboxRule::Access::Write, checked->work_dir, {}, true}));
}

TEST(SandboxPathRule, ControlCharactersAreRefusedAndKindsFollowTheFile) {
  // The third path ends in the two UTF-8 bytes of U+0085. Neither byte is below 0x20, so a test
  // for small byte values alone would let this control character through.
  for (const std::string bad : {std::string("/tmp/a\nb"), std::string("/tmp/\x7f"),
                                std::string("/tmp/\xc2\x85"), std::string("/tmp/tab\there")}) {
    SCOPED_TRACE(bad);
    auto rule = plugin::calistirma::sandbox_path_rule(bad);
    ASSERT_FALSE(rule.has_value());
    EXPECT_EQ(rule.error(), "Eklenti sandbox yolu kontrol karakteri içeriyor.");
  }
  // A quote is just a character to bubblewrap: it is passed as it stands.
  auto quoted = plugin::calistirma::sandbox_path_rule("/tmp/a\"b");
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(quoted->path, "/tmp/a\"b");
  // Whether a rule is for a directory is read from the disk, so these two lines need both paths to
  // exist on the machine.
  EXPECT_TRUE(plugin::calistirma::sandbox_path_rule("/usr")->directory);
  EXPECT_FALSE(plugin::calistirma::sandbox_path_rule("/etc/ld.so.cache")->directory);
}

TEST_F(SandboxInputTest, CommandRunsTheProgramInsideBubblewrapOnly) {
  auto checked = plugin::calistirma::check_sandbox_input(request().dump(), plugin_);
  ASSERT_TRUE(checked.has_value()) << checked.error();

  // Needs a working bubblewrap: the builder probes it before it returns a command, as the last
  // test shows with a failing one.
  auto command = plugin::calistirma::build_sandbox_command(plugin_ / "run", plugin_, *checked);
  ASSERT_TRUE(command.has_value()) << command.error();
  EXPECT_EQ(command->program, "/usr/bin/bwrap");
  const auto& a = command->args;
  // Guards the iterator and index arithmetic below, which would run past the end of a shorter
  // list.
  ASSERT_GE(a.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 5),
            (std::vector<std::string>{"--unshare-all", "--die-with-parent", "--new-session",
                                      "--cap-drop", "ALL"}));
  // The program is the last argument and follows the "--" that ends bubblewrap's options. Nothing
  // comes after it, so the request is not passed on the command line.
  EXPECT_EQ(a.back(), fs::canonical(plugin_ / "run").string());
  EXPECT_EQ(a[a.size() - 2], "--");
  EXPECT_NE(std::ranges::find(a, "--clearenv"), a.end());

  // A lent program outside gets a read-only bind; one inside the plugin's
  // folder is covered by the folder's own.
  const fs::path lent = write_file("tools/ffprobe", "x");
  // The runtime list is replaced by hand, past the check, to see what the builder itself does with
  // a file outside the plugin's folder and one inside it.
  plugin::calistirma::SandboxPaths with_runtimes = *checked;
  with_runtimes.runtime_files = {lent.string(), (plugin_ / "model.onnx").string()};
  auto lending = plugin::calistirma::build_sandbox_command(plugin_ / "run", plugin_, with_runtimes);
  ASSERT_TRUE(lending.has_value()) << lending.error();
  // Counts arguments equal to the whole path. The program's path starts with the plugin's folder
  // but does not add to that folder's count, which stays at two for its one bind.
  const auto bound = [&](const std::string& path) {
    return std::ranges::count(lending->args, path);
  };
  EXPECT_EQ(bound(fs::canonical(lent).string()), 2);  // --ro-bind <path> <path>
  EXPECT_EQ(bound(fs::canonical(plugin_ / "model.onnx").string()), 0);
  EXPECT_EQ(bound(fs::canonical(plugin_).string()), 2);

  // A program outside its folder, or a work folder inside the plugin's.
  const fs::path stray = root() / "stray";
  // The file exists, so it is refused for where it lies and not for being absent.
  testing::write_file(stray, "#!/bin/sh\n");
  auto outside = plugin::calistirma::build_sandbox_command(stray, plugin_, *checked);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), "Eklenti programı plugin klasörünün dışında.");
  // The paths are built by hand because the check would already refuse this work folder. If it
  // were accepted, the writable rule would cover the plugin's own files, which must stay
  // read-only.
  auto overlapping = plugin::calistirma::build_sandbox_command(
      plugin_ / "run", plugin_, plugin::calistirma::SandboxPaths{plugin_.string(), {}});
  ASSERT_FALSE(overlapping.has_value());
  EXPECT_EQ(overlapping.error(), "Eklenti çalışma alanı plugin klasörünü kapsayamaz.");
}

TEST_F(SandboxInputTest, WithoutAWorkingSandboxNothingRuns) {
  auto checked = plugin::calistirma::check_sandbox_input(request().dump(), plugin_);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  // A bubblewrap that cannot make namespaces fails its probe the way the real
  // one does where user namespaces are off; the plugin must not start anyway.
  const fs::path marker = root() / "ran";
  // The fake leaves a trace and then fails, so the test can tell a probe that was run and failed
  // from one that was never tried.
  const fs::path failing =
      write_file("fake/bwrap", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n", true);
  // Two ways to have no sandbox: no such file, and a file that runs but exits with 1. Both give
  // the same error.
  for (const std::string program : {(root() / "absent" / "bwrap").string(), failing.string()}) {
    SCOPED_TRACE(program);
    auto command =
        plugin::calistirma::build_sandbox_command(plugin_ / "run", plugin_, *checked, program);
    // The caller gets an error and no command at all, so there is no fallback that would start the
    // program outside the sandbox.
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error(), "Plugin güvenlik katmanı bu sistemde kullanılamıyor.");
  }
  // The probe ran the fake once; the plugin's program never did.
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace corvak::plugin
