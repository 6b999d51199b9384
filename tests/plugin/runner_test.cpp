// Plugin programs run inside the real bubblewrap: how a run ends (limits,
// exit codes, an unread request, time-out, cancel), its progress lines, and
// that nothing of the sandbox outlives the run.
#include "plugin/calistirma/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "plugin/calistirma/sandbox.h"
#include "plugin/cancel_requests.h"
#include "runtime/files.h"
#include "support/temp_home.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Readable in a failure message.
std::string shown(const std::expected<std::string, std::string>& result) {
  return result ? "out: " + *result : "error: " + result.error();
}

class PluginRunTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    plugin_ = app_support_dir() / "plugins" / "demo";
    work_ = app_support_dir() / "work" / "run-1";
    fs::create_directories(plugin_);
  }
  void TearDown() override { forget_plugin_cancel("demo"); }

  std::string request(std::size_t padding = 0) const {
    json r = {{"api", 1}, {"plugin_dir", plugin_.string()}, {"work_dir", work_.string()}, {"clips", json::array()}};
    if (padding) r["pad"] = std::string(padding, 'p');
    return r.dump();
  }

  std::expected<std::string, std::string> run(const std::string& script, std::string req,
                                              std::uint64_t timeout = 60,
                                              PluginProgressContext context = {"job", 0, 0}) {
    testing::write_file(plugin_ / "run", "#!/bin/sh\n" + script);
    fs::permissions(plugin_ / "run", fs::perms::owner_all);
    auto paths = check_sandbox_input(req, plugin_);
    if (!paths) return std::unexpected("check: " + paths.error());
    auto command = build_sandbox_command(plugin_ / "run", plugin_, *paths);
    if (!command) return std::unexpected("build: " + command.error());
    return run_plugin_process("demo", *command, std::move(req), timeout, context,
                              [this](makine::ProgressRecord r) { progress_.push_back(std::move(r)); });
  }

  fs::path plugin_, work_;
  std::vector<makine::ProgressRecord> progress_;
};

TEST_F(PluginRunTest, OutcomesInTheirOrder) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t padding;
    std::expected<std::string, std::string> expected;
    const char* log;  // a piece the log must hold, or null
  };
  const std::vector<Case> cases = {
      {"answer", "cat >/dev/null\necho '{\"status\":\"success\"}'\n", 0, "{\"status\":\"success\"}\n", nullptr},
      {"five mebibytes after success", "cat >/dev/null\nhead -c 5242880 /dev/zero\nexit 0\n", 0,
       std::unexpected("Eklenti çıktısı 4 MB sınırını aştı."), nullptr},
      {"stderr past its limit", "cat >/dev/null\nhead -c 614400 /dev/zero | tr '\\0' e >&2\n", 0,
       std::unexpected("Eklenti hata çıktısı 512 KB sınırını aştı."), nullptr},
      {"exit 3", "cat >/dev/null\necho boom >&2\nexit 3\n", 0, std::unexpected("boom"),
       "eklenti 'demo' hata verdi (çıkış kodu Some(3), hata metni 4 bayt)"},
      {"killed and silent", "kill -9 $$\n", 0, std::unexpected("Eklenti hata verdi."),
       "eklenti 'demo' hata verdi (çıkış kodu None, hata metni 0 bayt)"},
      {"large request never read", "exit 0\n", 1 << 20,
       std::unexpected("Eklenti girdiyi okuyamadan kapandı: Broken pipe (os error 32)"), nullptr},
      {"small request never read", "echo ok\n", 0, "ok\n", nullptr},
      {"diagnostics with success", "cat >/dev/null\necho note >&2\necho '{}'\n", 0, "{}\n",
       "eklenti 'demo' tanılama metni yazdı (4 bayt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = run(c.script, request(c.padding));
    EXPECT_EQ(shown(out), shown(c.expected));
    if (c.log) EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
    EXPECT_TRUE(plugin_process_registry().empty());
  }
}

TEST_F(PluginRunTest, StandardOutputOfExactlyTheLimitComesBackWhole) {
  auto out = run("cat >/dev/null\nhead -c 4194304 /dev/zero | tr '\\0' x\n", request());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->size(), 4'194'304u);
  EXPECT_EQ(out->find_first_not_of('x'), std::string::npos);
}

TEST_F(PluginRunTest, ProgressLinesCountOnFromEarlierBatches) {
  auto out = run(
      "cat >/dev/null\n"
      "echo '@progress 3/10' >&2\necho '@progress 900/10' >&2\n"
      "echo '@progress -1/10' >&2\necho '@progress 3/10/20' >&2\nexit 1\n",
      request(), 60, {"eklenti:demo", 200, 450});
  EXPECT_EQ(out, std::unexpected(std::string("@progress -1/10\n@progress 3/10/20")));
  ASSERT_EQ(progress_.size(), 2u);
  for (const auto& r : progress_) {
    EXPECT_EQ(r.kind, "plugin");
    EXPECT_EQ(r.current, "eklenti:demo");
    EXPECT_EQ(r.total, 450u);
  }
  EXPECT_EQ(progress_[0].done, 203u);
  EXPECT_EQ(progress_[1].done, 450u);
}

TEST_F(PluginRunTest, ASessionLeaderHoldingStdoutDiesWithTheSandbox) {
  // The child leaves the plugin's session and keeps standard output open; the
  // sandbox's pid namespace ends it when the plugin ends.
  auto out = run("cat >/dev/null\nsetsid sleep 31337.5 &\necho '{}'\n", request());
  EXPECT_EQ(out, std::string("{}\n"));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Other processes come and go meanwhile: one that ends while it is read is skipped.
    std::string cmdline;
    try {
      cmdline = testing::read_file(entry.path() / "cmdline");
    } catch (const std::exception&) {
      continue;
    }
    EXPECT_EQ(cmdline.find("31337.5"), std::string::npos) << entry.path();
  }
}

TEST_F(PluginRunTest, TimeLimitStopsASleepingPlugin) {
  auto out = run("sleep 600\n", request(), 5);
  EXPECT_EQ(out, std::unexpected(std::string("Eklenti yanıt vermedi.")));
  EXPECT_NE(log_text().find("eklenti 'demo' 5 sn içinde yanıt vermedi"), std::string::npos);
}

TEST_F(PluginRunTest, CancelStopsTheRunningProgram) {
  const fs::path started = work_ / "started";
  std::thread canceller([&] {
    // The plugin says it runs by a file in its work folder.
    while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(plugin_process_registry().size(), 1u);
    plugin_cancel("demo");
  });
  auto out = run("echo diag >&2\ntouch started\nsleep 600\n", request());
  canceller.join();
  EXPECT_EQ(out, std::unexpected(std::string("__iptal__")));
  EXPECT_NE(log_text().find("eklenti 'demo' kullanıcı isteğiyle durduruldu"), std::string::npos);
  EXPECT_TRUE(plugin_process_registry().empty());
}

}  // namespace
}  // namespace corvak::plugin
