// Plugin programs run inside the real bubblewrap: how a run ends (limits,
// exit codes, an unread request, time-out, cancel), its progress lines, its
// fence (resource limits, the process limit, the seccomp filter), and that
// nothing of the sandbox outlives the run.
#include "plugin/calistirma/runner.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "plugin/calistirma/sandbox.h"
#include "plugin/cancel_requests.h"
#include "runtime/files.h"
#include "runtime/fill.h"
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
    json r = {{"api", 1},
              {"plugin_dir", plugin_.string()},
              {"work_dir", work_.string()},
              {"clips", json::array()}};
    if (padding) r["pad"] = std::string(padding, 'p');
    return r.dump();
  }

  runtime::Expected<std::string> run_with_kind(const std::string& script, std::string req,
                                               std::uint64_t timeout = 60,
                                               plugin::calistirma::PluginProgressContext context = {
                                                   "job", 0, 0}) {
    testing::write_file(plugin_ / "run", "#!/bin/sh\n" + script);
    fs::permissions(plugin_ / "run", fs::perms::owner_all);
    auto paths = plugin::calistirma::check_sandbox_input(req, plugin_);
    if (!paths) return std::unexpected("check: " + paths.error());
    auto command = plugin::calistirma::build_sandbox_command(plugin_ / "run", plugin_, *paths);
    if (!command) return std::unexpected("build: " + command.error());
    return plugin::calistirma::run_plugin_process(
        "demo", *command, std::move(req), timeout, context,
        [this](makine::ProgressRecord r) { progress_.push_back(std::move(r)); });
  }
  // The same with the error as the text a command answers with.
  std::expected<std::string, std::string> run(const std::string& script, std::string req,
                                              std::uint64_t timeout = 60,
                                              plugin::calistirma::PluginProgressContext context = {
                                                  "job", 0, 0}) {
    auto out = run_with_kind(script, std::move(req), timeout, std::move(context));
    if (!out) return std::unexpected(out.error().message());
    return std::move(*out);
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
      {"answer", "cat >/dev/null\necho '{\"status\":\"success\"}'\n", 0,
       "{\"status\":\"success\"}\n", nullptr},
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
    EXPECT_TRUE(plugin::calistirma::plugin_process_registry().empty());
  }
}

TEST_F(PluginRunTest, StandardOutputOfExactlyTheLimitComesBackWhole) {
  auto out = run("cat >/dev/null\nhead -c 4194304 /dev/zero | tr '\\0' x\n", request());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->size(), 4'194'304u);
  EXPECT_EQ(out->find_first_not_of('x'), std::string::npos);
}

TEST_F(PluginRunTest, ProgressLinesCountOnFromEarlierBatches) {
  auto out =
      run("cat >/dev/null\n"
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

TEST_F(PluginRunTest, TheProgramRunsUnderItsLimitsAndFilter) {
  // Each refused call is made with zero arguments: unfiltered, ptrace
  // (PTRACE_TRACEME) succeeds and the others fail with EFAULT, EINVAL or
  // EBADF, never EPERM; getpid is the control that goes through.
  const std::vector<std::pair<const char*, long>> refused = {
      {"ptrace", SYS_ptrace},
      {"mount", SYS_mount},
      {"keyctl", SYS_keyctl},
      {"bpf", SYS_bpf},
      {"perf_event_open", SYS_perf_event_open},
      {"userfaultfd", SYS_userfaultfd},
      {"unshare", SYS_unshare},
      {"setns", SYS_setns},
      {"init_module", SYS_init_module}};
  std::string calls =
      "cat >/dev/null\ngrep '^Seccomp:' /proc/self/status\n"
      "grep -E '^Max (cpu time|open files|address space)' /proc/self/limits | tr -s ' ' | sed 's/ "
      "$//'\n";
  for (const auto& [name, nr] : refused)
    calls += fill_in("perl -e '$r = syscall({}, 0, 0, 0, 0, 0); print \"{} $r \", $!+0, \"\\n\"'\n",
                     nr, name);
  calls += fill_in(
      "perl -e '$r = syscall({}); print \"getpid \", ($r > 0 ? \"ok\" : \"no\"), \"\\n\"'\n",
      SYS_getpid);
  // A namespace asked through clone is refused too (unshare(1) uses unshare);
  // a plain fork through clone goes through.
  calls += fill_in(
      "perl -e '$r = syscall({}, {}, 0, 0, 0, 0); exit 0 if $r == 0; waitpid($r, 0) if $r > 0; "
      "print \"clone-newuser $r \", $!+0, \"\\n\"'\n",
      SYS_clone, CLONE_NEWUSER | SIGCHLD);
  calls += fill_in(
      "perl -e '$r = syscall({}, {}, 0, 0, 0, 0); exit 0 if $r == 0; waitpid($r, 0); "
      "print \"clone-fork \", ($r > 0 ? \"ok\" : \"no\"), \"\\n\"'\n",
      SYS_clone, SIGCHLD);
  calls += "if unshare -U true 2>/dev/null; then echo unshare-ran; fi\n";
  auto out = run(calls, request(), 20);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_NE(out->find("Seccomp:\t2\n"), std::string::npos) << *out;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_NE(out->find(fill_in("Max cpu time {} {} seconds\n", 20 * cores + 1, 20 * cores + 1)),
            std::string::npos)
      << *out;
  EXPECT_NE(out->find("Max open files 1024 1024 files\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("Max address space 17179869184 17179869184 bytes\n"), std::string::npos)
      << *out;
  for (const auto& [name, nr] : refused)
    EXPECT_NE(out->find(fill_in("{} -1 {}\n", name, EPERM)), std::string::npos) << name << "\n"
                                                                                << *out;
  EXPECT_NE(out->find("getpid ok\n"), std::string::npos) << *out;
  EXPECT_NE(out->find(fill_in("clone-newuser -1 {}\n", EPERM)), std::string::npos) << *out;
  EXPECT_NE(out->find("clone-fork ok\n"), std::string::npos) << *out;
  EXPECT_EQ(out->find("unshare-ran"), std::string::npos) << *out;
}

// Processes of this system whose command line is exactly `sleep 3131`.
std::size_t bomb_sleepers_left() {
  std::size_t left = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string cmdline = testing::read_file(entry.path() / "cmdline");
    if (cmdline == std::string("sleep\0"
                               "3131\0",
                               11))
      ++left;
  }
  return left;
}

void expect_no_group_left() {
  for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/pids", "/sys/fs/cgroup/unified"}) {
    std::error_code ec;
    for (const auto& entry :
         fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec))
      EXPECT_FALSE(
          entry.path().filename().string().starts_with(fill_in("corvak-eklenti-{}-", ::getpid())))
          << entry.path();
  }
}

TEST_F(PluginRunTest, AForkBombEndsAtTheProcessLimit) {
  // A thousand sleepers would outlive the run's time limit; the limit stops
  // the loop long before, and the sandbox takes the started ones down.
  const auto started = std::chrono::steady_clock::now();
  auto out =
      run("cat >/dev/null\ni=0\nwhile [ $i -lt 1000 ]; do sleep 300 & i=$((i+1)); done\necho "
          "all-started\n",
          request(), 120);
  ASSERT_FALSE(out.has_value()) << *out;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  if (::geteuid() == 0) {
    // Root is not held by RLIMIT_NPROC: the run's pids group is what stops it,
    // and the run says so.
    EXPECT_EQ(out.error(), "Eklenti süreç sınırına (256) ulaştı.");
    EXPECT_NE(log_text().find("eklenti 'demo' süreç sınırına (256) ulaştı"), std::string::npos)
        << log_text();
  } else {
    EXPECT_NE(out.error().find("fork"), std::string::npos) << out.error();
  }
  EXPECT_TRUE(plugin::calistirma::plugin_process_registry().empty());
  // Nothing of the run's pids group is left behind.
  expect_no_group_left();
}

TEST_F(PluginRunTest, ABombEndsTheRunAtOnceWhateverTheMainProcessDoesNext) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a run's pids group (made as root) reports its limit";
  // Forks until the first refusal; each child waits as `sleep 3131`.
  const std::string bomb =
      "perl -e 'while (1) { my $p = fork; last unless defined $p; if ($p == 0) { exec \"sleep\", "
      "\"3131\"; } }'\n";
  struct Case {
    const char* name;
    std::string after;  // what the main process does once its bomb is refused
  };
  const std::vector<Case> cases = {
      // Held until the time limit before.
      {"goes on", "sleep 600\n"},
      // Passed as a success before, its sleepers ended with the sandbox.
      {"answers and exits 0", "echo '{\"status\":\"success\"}'\nexit 0\n"},
      // Answered "not a valid answer" before.
      {"exits 0 without an answer", "exit 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto out = run("cat >/dev/null\n" + bomb + c.after, request(), 120);
    const auto took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("bomb whose main process %s ended after %.2f s\n", c.name, took);
    EXPECT_EQ(out, std::unexpected(std::string("Eklenti süreç sınırına (256) ulaştı.")))
        << shown(out);
    // Far inside the run's time limit, which is what held the run before.
    EXPECT_LT(took, 30.0);
    EXPECT_EQ(bomb_sleepers_left(), 0u);
    EXPECT_TRUE(plugin::calistirma::plugin_process_registry().empty());
    expect_no_group_left();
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
    EXPECT_EQ(plugin::calistirma::plugin_process_registry().size(), 1u);
    plugin_cancel("demo");
  });
  auto out = run_with_kind("echo diag >&2\ntouch started\nsleep 600\n", request());
  canceller.join();
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is(runtime::ErrorKind::Cancelled));
  EXPECT_EQ(out.error().message(), "__iptal__");
  EXPECT_NE(log_text().find("eklenti 'demo' kullanıcı isteğiyle durduruldu"), std::string::npos);
  EXPECT_TRUE(plugin::calistirma::plugin_process_registry().empty());
}

}  // namespace
}  // namespace corvak::plugin
