#include "platform/sleep_inhibitor.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../support/temp_home.h"
#include "guc/keep_awake.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for systemd-inhibit where no logind runs: records its pid and
// arguments, skips the options and runs the held command, as the real one does.
// Each file appears whole (written aside, then renamed), so a reader never
// sees one the shell has only just created.
constexpr const char* kFakeInhibit = R"sh(#!/bin/sh
d="$(dirname "$0")"
echo "$@" > "$d/inhibit.args.tmp" && mv "$d/inhibit.args.tmp" "$d/inhibit.args"
echo $$ > "$d/inhibit.pid.tmp" && mv "$d/inhibit.pid.tmp" "$d/inhibit.pid"
while [ "${1#--}" != "$1" ]; do shift; done
"$@"
)sh";

class SystemdInhibitor : public testing::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // leftovers come back to us
    program = write_file("bin/systemd-inhibit", kFakeInhibit, true);
    fs::create_directories(root() / "run-systemd");
  }
  pid_t inhibit_pid() {
    for (int i = 0; i < 500; ++i) {
      const pid_t pid = read_pid(root() / "bin" / "inhibit.pid");
      if (pid > 0 && fs::exists(root() / "bin" / "inhibit.args")) return pid;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  static bool running(pid_t pid) {
    const char state = process_state(pid);
    return state != '?' && state != 'Z';
  }
  fs::path program;
};

TEST_F(SystemdInhibitor, HoldsALockChildUntilTheLastHoldEnds) {
  KeepAwake keep_awake(std::make_shared<SystemdSleepInhibitor>(program, root() / "run-systemd"));
  keep_awake.begin();
  keep_awake.begin();
  const pid_t pid = inhibit_pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(
      testing::read_file(root() / "bin" / "inhibit.args"),
      "--what=idle:sleep --who=Corvak --why=uzun iş sürüyor --mode=block /usr/bin/tail --pid=" +
          std::to_string(::getpid()) + " -f /dev/null\n");
  EXPECT_TRUE(running(pid));
  keep_awake.end();
  EXPECT_TRUE(running(pid));
  keep_awake.end();
  EXPECT_FALSE(running(pid));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // reaped, not a zombie
}

TEST_F(SystemdInhibitor, LockEndsByItselfWhenItsOwnerEnds) {
  // The held command watches the owner's pid, so a crashed application never
  // leaves the machine kept awake.
  auto owner = ChildProcess::spawn(Command{"/usr/bin/sleep", {"60"}}, SpawnOptions{});
  ASSERT_TRUE(owner.has_value());
  SystemdSleepInhibitor inhibitor(program, root() / "run-systemd");
  auto holder = ChildProcess::spawn(inhibitor.holder_command(owner->pid()), SpawnOptions{});
  ASSERT_TRUE(holder.has_value());
  ASSERT_GT(inhibit_pid(), 0);
  owner->kill();
  (void)owner->wait();
  auto status = holder->wait();  // tail polls the pid about once a second
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST_F(SystemdInhibitor, WithoutLogindTheWarningIsLoggedAndTheHoldCounted) {
  KeepAwake keep_awake(std::make_shared<SystemdSleepInhibitor>(program, root() / "no-systemd"));
  keep_awake.begin();
  EXPECT_EQ(keep_awake.hold_count(), 1u);
  EXPECT_FALSE(keep_awake.holding_inhibitor());
  EXPECT_EQ(
      count_of(
          log_text(),
          "systemd-inhibit başlatılamadı, bilgisayar boşta uyuyabilir: systemd-logind çalışmıyor"),
      1u)
      << log_text();
  keep_awake.end();
}

}  // namespace
}  // namespace corvak
