#include "surec/leftover_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../support/temp_home.h"
#include "runtime/usage_counts.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Housekeeping : public testing::HomeTest {
 protected:
  // Runs a shell to its end (its background jobs stay behind).
  void run_shell(const std::string& script) {
    auto child = ChildProcess::spawn(Command{"/bin/sh", {"-c", script}}, SpawnOptions{});
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait().has_value());
  }
};

TEST_F(Housekeeping, SweepFindsAHelperAdoptedByTheSessionSubreaper) {
  // This test process plays the session's subreaper (as systemd --user does
  // on a desktop): a helper whose parent dies is handed to it, not to pid 1.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  EXPECT_EQ(session_reaper(), ::getpid());
  const fs::path helper = root() / "bin" / "corvak-ocr";
  fs::create_directories(helper.parent_path());
  fs::copy_file("/usr/bin/sleep", helper);
  run_shell(helper.string() + " 60 & echo $! > " + (root() / "orphan.pid").string());
  const pid_t orphan = read_pid(root() / "orphan.pid");
  ASSERT_GT(orphan, 0);
  // A helper whose parent still runs is no orphan.
  SpawnOptions quiet;
  auto parent = ChildProcess::spawn(Command{"/bin/sh",
                                            {"-c", helper.string() + " 60 & echo $! > " +
                                                       (root() / "kept.pid").string() + "; wait"}},
                                    quiet);
  ASSERT_TRUE(parent.has_value());
  pid_t kept = -1;
  for (int i = 0; i < 500 && kept <= 0; ++i) {
    std::this_thread::sleep_for(10ms);
    kept = read_pid(root() / "kept.pid");
  }
  ASSERT_GT(kept, 0);

  const auto before = usage_count("oturum.oksuz_surec");
  sweep_orphan_helpers();
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "[uyarı] öksüz ağır süreç: "), 1u) << log;
  EXPECT_EQ(count_of(log, "corvak-ocr (pid " + std::to_string(orphan) + ")"), 1u) << log;
  EXPECT_EQ(count_of(log, "(pid " + std::to_string(kept) + ")"), 0u) << log;
  EXPECT_EQ(
      count_of(log, " — önceki oturum düzgün kapanmamış; Sistem Gözetmeni'nden kapatılabilir"), 1u);
  EXPECT_GE(usage_count("oturum.oksuz_surec"), before + 1);
  // The sweep only reports: both still run.
  EXPECT_EQ(process_state(orphan), 'S');
  EXPECT_EQ(process_state(kept), 'S');

  for (pid_t p : {orphan, kept}) ::kill(p, SIGKILL);
  ::waitpid(orphan, nullptr, 0);
  parent->kill();
  (void)parent->wait();
}

TEST_F(Housekeeping, WatchdogReapsTheChildItOwns) {
  auto child = ChildProcess::spawn(Command{"/bin/sh", {"-c", "exit 0"}}, SpawnOptions{});
  ASSERT_TRUE(child.has_value());
  const pid_t pid = child->pid();
  spawn_process_watchdog(std::move(*child));
  // Reaped means the pid is gone rather than left as a zombie.
  for (int i = 0; i < 1000 && fs::exists("/proc/" + std::to_string(pid)); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

}  // namespace
}  // namespace corvak
