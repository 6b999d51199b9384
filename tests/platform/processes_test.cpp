// Reading processes from /proc: rows, this process's children from every
// thread and its line of processes, and command lines as pkill -f matches
// them, over real processes.
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/child_process.h"
#include "support/temp_home.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts real processes and compares what the readers report with what is known of them: pid,
// parent, name, state and arguments. A fresh child needs time to run its program, so the tests
// poll for a state or a pid file before they read. The sleeps of 30 s outlast the checks, and the
// tests kill and reap what they started.
class ProcessesTest : public testing::HomeTest {
 protected:
  ChildProcess start(Command command) {
    auto child = ChildProcess::spawn(command, SpawnOptions{});
    EXPECT_TRUE(child.has_value()) << child.error();
    return std::move(*child);
  }
  static bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::ranges::find(pids, pid) != pids.end();
  }
  // Waits until the process shows the state letter.
  static bool reaches_state(pid_t pid, char state) {
    // 500 tries 10 ms apart give the process about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (process_state(pid) == state) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(ProcessesTest, ARowKeepsANameWithBlanksAndParenthesesWhole) {
  // The kernel names a process after its program file.
  const fs::path program = root() / "x) y (z";
  fs::copy_file("/usr/bin/sleep", program);
  ChildProcess child = start(Command{program.string(), {"30"}});
  ASSERT_TRUE(reaches_state(child.pid(), 'S'));

  const auto row = read_process_row(child.pid());
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->pid, static_cast<std::uint32_t>(child.pid()));
  EXPECT_EQ(row->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(row->name, "x) y (z");
  EXPECT_EQ(row->state, 'S');
  EXPECT_GT(row->rss_kib, 0u);

  const auto table = read_process_table();
  const auto listed = std::ranges::find(table, row->pid, &ProcessRow::pid);
  ASSERT_NE(listed, table.end());
  EXPECT_EQ(listed->name, "x) y (z");
  EXPECT_EQ(listed->ppid, row->ppid);

  child.kill();
  (void)child.wait();
  // A killed child keeps its /proc entry until it is reaped, so this holds only after the wait.
  EXPECT_FALSE(read_process_row(child.pid()).has_value());
}

TEST_F(ProcessesTest, OwnChildrenAreThoseOfEveryThreadButNotGrandchildren) {
  ChildProcess here = start(Command{"/bin/sleep", {"30"}});
  // A child started by a thread that still runs, and one by a thread that ended.
  std::promise<void> release;
  // The kernel lists children under the thread that started them. One promise hands out the pid,
  // the other keeps the thread alive until own_children has been read.
  std::promise<pid_t> started;
  std::thread keeper([&] {
    auto child = ChildProcess::spawn(Command{"/bin/sleep", {"30"}}, SpawnOptions{});
    started.set_value(child ? child->pid() : -1);
    release.get_future().wait();
    if (child) {
      child->kill();
      (void)child->wait();
    }
  });
  const pid_t of_running_thread = started.get_future().get();
  ASSERT_GT(of_running_thread, 0);
  pid_t of_ended_thread = -1;
  // When a thread ends, its children pass to another thread of the process, so this one must still
  // be listed. The join makes sure the thread is gone and its pid variable written.
  std::thread([&] {
    auto child = ChildProcess::spawn(Command{"/bin/sleep", {"30"}}, SpawnOptions{});
    of_ended_thread = child ? child->pid() : -1;  // dropping it neither kills nor reaps
  }).join();
  ASSERT_GT(of_ended_thread, 0);
  const fs::path pid_file = root() / "grandchild.pid";
  // The shell's closing wait keeps it alive as the parent; if it ended, the grandchild would be
  // handed to another process.
  ChildProcess shell = start(
      Command{"/bin/sh", {"-c", "/bin/sleep 30 & echo $! > '" + pid_file.string() + "'; wait"}});
  pid_t grandchild = -1;
  for (int i = 0; i < 500 && grandchild <= 0; ++i) {
    std::this_thread::sleep_for(10ms);
    grandchild = read_pid(pid_file);
  }
  ASSERT_GT(grandchild, 0);

  const auto children = own_children();
  EXPECT_TRUE(contains(children, here.pid()));
  EXPECT_TRUE(contains(children, of_running_thread));
  EXPECT_TRUE(contains(children, of_ended_thread));
  EXPECT_TRUE(contains(children, shell.pid()));
  EXPECT_FALSE(contains(children, grandchild));
  EXPECT_FALSE(contains(children, ::getpid()));
  EXPECT_TRUE(std::ranges::is_sorted(children));
  // In a sorted list equal pids are neighbours, so finding no equal pair proves there are no
  // duplicates.
  EXPECT_EQ(std::ranges::adjacent_find(children), children.end());

  // Our own line of processes: us, the children and the grandchild.
  const auto line = read_own_process_line();
  std::vector<pid_t> in_line;
  for (const auto& row : line) in_line.push_back(static_cast<pid_t>(row.pid));
  for (const pid_t pid : {::getpid(), here.pid(), of_running_thread, shell.pid(), grandchild})
    EXPECT_TRUE(contains(in_line, pid)) << pid;
  // The line runs downwards from this process, so its parent stays out.
  EXPECT_FALSE(contains(in_line, static_cast<pid_t>(::getppid())));

  // The keeper kills and reaps its own child once released. The child of the ended thread has no
  // owner left and is ended by pid. Killing the grandchild lets the shell's wait return, so the
  // shell needs no kill.
  release.set_value();
  keeper.join();
  ::kill(of_ended_thread, SIGKILL);
  ::waitpid(of_ended_thread, nullptr, 0);
  ::kill(grandchild, SIGKILL);
  here.kill();
  (void)here.wait();
  (void)shell.wait();
}

TEST_F(ProcessesTest, TheMatchLineIsTheArgumentsJoinedOrTheNameInBracketsOnceEnded) {
  // The trailing "true" keeps the shell from replacing itself with sleep, which would change the
  // arguments. "a  b" is one argument, and its two blanks must survive the joining.
  ChildProcess sleeper = start(Command{"/bin/sh", {"-c", "sleep 30; true", "a  b"}});
  ASSERT_TRUE(reaches_state(sleeper.pid(), 'S'));
  EXPECT_EQ(process_match_line(sleeper.pid()), "/bin/sh -c sleep 30; true a  b");

  // Ended and not yet reaped: no arguments to show any more.
  ChildProcess ended = start(Command{"/bin/true", {}});
  // The zombie state lasts until the wait below, so the bracketed name has to be read before it.
  ASSERT_TRUE(reaches_state(ended.pid(), 'Z'));
  EXPECT_EQ(process_match_line(ended.pid()), "[true]");
  (void)ended.wait();
  EXPECT_EQ(process_match_line(ended.pid()), "");

  sleeper.kill();
  (void)sleeper.wait();
  EXPECT_EQ(process_match_line(-1), "");
}

}  // namespace
}  // namespace corvak
