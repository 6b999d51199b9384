// Waiting a while for a child's end: woken by the end itself, never reaping;
// and a start with limits, handed descriptors and a group to join; each
// started from this process and through the starter process. The starter
// holds nothing opened after it began, so a child starts while a file of
// ours lies on a card whose reader hangs.
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/child_starter.h"
#include "support/open_card_file.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each case runs in a process of its own: the starter, once begun, serves
// every later start of that process.
class ChildStarts : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ASSERT_TRUE(start_child_starter());
    }
    if (!GetParam() && child_starter_running())
      GTEST_SKIP() << "an earlier case in this process began the starter";
  }
};
INSTANTIATE_TEST_SUITE_P(From, ChildStarts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Starter" : "ThisProcess"; });

TEST_P(ChildStarts, WaitingWithinALimitWakesAtTheEndAndLeavesTheStatus) {
  auto running = ChildProcess::spawn(Command{"/usr/bin/sleep", {"600"}}, SpawnOptions{});
  ASSERT_TRUE(running.has_value()) << running.error();
  EXPECT_EQ(running->has_ended_within(50ms), false);
  running->kill();
  // Were it a nap of the whole limit, this test would take ten minutes.
  EXPECT_EQ(running->has_ended_within(10min), true);
  EXPECT_FALSE(running->reaped());
  auto status = running->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal(), SIGKILL);

  auto quick = ChildProcess::spawn(Command{"/bin/true", {}}, SpawnOptions{});
  ASSERT_TRUE(quick.has_value()) << quick.error();
  EXPECT_EQ(quick->has_ended_within(10min), true);
  ASSERT_TRUE(quick->wait().has_value());
  EXPECT_TRUE(quick->status()->success());
  EXPECT_EQ(quick->has_ended_within(10min), true);  // reaped: answered at once
}

TEST_P(ChildStarts, LimitsAndHandedDescriptorsHoldFromTheFirstInstruction) {
  // A memfd handed over as descriptor 3, read by the child; its limits as
  // /proc shows them; a group file it writes itself into (here a plain file).
  const int data = ::memfd_create("test-data", MFD_CLOEXEC);
  ASSERT_GE(data, 0);
  ASSERT_EQ(::write(data, "handed\n", 7), 7);
  ASSERT_EQ(::lseek(data, 0, SEEK_SET), 0);
  char group_name[] = "/tmp/corvak-group-XXXXXX";
  const int group = ::mkostemp(group_name, O_CLOEXEC);
  ASSERT_GE(group, 0);
  SpawnOptions options{Stdio::Null, Stdio::Pipe, Stdio::Null, true};
  options.limits = {{RLIMIT_NOFILE, 64}, {RLIMIT_CPU, 77}};
  options.pass_fds = {{data, 3}};
  options.cgroup_procs_fd = group;
  auto child = ChildProcess::spawn(
      Command{"/bin/sh",
              {"-c",
               "cat <&3; grep -E '^Max (open files|cpu time)' /proc/self/limits | tr -s ' '; "
               "ps -o pgid= -p $$ | tr -d ' '; echo $$"}},
      options);
  ASSERT_TRUE(child.has_value()) << child.error();
  const int out = child->release_stdout();
  auto text = read_to_end(out);
  ::close(out);
  ASSERT_TRUE(child->wait().has_value());
  ASSERT_TRUE(text.has_value());
  const std::string pid = std::to_string(child->pid());
  EXPECT_EQ(*text, "handed\nMax cpu time 77 77 seconds \nMax open files 64 64 files \n" + pid +
                       "\n" + pid + "\n");
  char written[8] = {};
  EXPECT_EQ(::pread(group, written, sizeof written, 0), 2);
  EXPECT_STREQ(written, "0\n");
  ::close(group);
  ::unlink(group_name);

  // What fails between fork and exec comes back as the start's error.
  SpawnOptions bad;
  bad.limits = {{RLIMIT_NOFILE, RLIM_INFINITY}};
  bad.limits.front().first = 4096;  // no such resource
  auto refused = ChildProcess::spawn(Command{"/bin/true", {}}, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), errno_text(EINVAL));
  SpawnOptions forked;
  forked.limits = {{RLIMIT_CPU, 10}};
  auto missing = ChildProcess::spawn(Command{"/nonexistent/program", {}}, forked);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), errno_text(ENOENT));
  auto plain_missing = ChildProcess::spawn(Command{"/nonexistent/program", {}}, SpawnOptions{});
  ASSERT_FALSE(plain_missing.has_value());
  EXPECT_EQ(plain_missing.error(), errno_text(ENOENT));
  ::close(data);
}

// The child is ours whoever started it; it gets our environment as it is at
// the start and our own streams where it inherits them.
TEST_P(ChildStarts, TheChildIsOursWithOurEnvironmentAndStreams) {
  ASSERT_EQ(::setenv("CORVAK_CHILD_TEST", "one two", 1), 0);
  SpawnOptions options{Stdio::Pipe, Stdio::Pipe, Stdio::Inherit};
  auto child = ChildProcess::spawn(Command{"/bin/sh",
                                           {"-c",
                                            "read line; echo \"$line|$CORVAK_CHILD_TEST|$PPID\"; "
                                            "readlink /proc/self/fd/2"}},
                                   options);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(write_all_to_pipe(child->stdin_fd(), "hello\n").has_value());
  child->close_stdin();
  auto text = read_to_end(child->stdout_fd());
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success()) << status->describe();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "hello|one two|" + std::to_string(::getpid()) + "\n" +
                       fs::read_symlink("/proc/self/fd/2").string() + "\n");
  ::unsetenv("CORVAK_CHILD_TEST");
}

// A process of ours by its name (the starter, the spare), found among our children.
std::optional<pid_t> child_named(const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(" + name + ")") == std::string::npos) continue;
    if (std::stol(line.substr(close + 4)) == ::getpid()) return std::stoi(pid);
  }
  return std::nullopt;
}

// The starter and the spare hold their socket and the null device at the
// standard streams: nothing of ours, neither from before they began nor after.
TEST(ChildStarter, HoldsNoFileOpenedAfterItBegan) {
  ASSERT_TRUE(start_child_starter());
  testing::TempDir dir;
  const fs::path file = dir.path() / "later.txt";
  std::ofstream(file) << "x";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto child = ChildProcess::spawn(Command{"/bin/true", {}}, SpawnOptions{});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->wait().has_value());
  for (const std::string name : {"surec-baslatici", "yedek-baslatici"}) {
    const auto pid = child_named(name);
    ASSERT_TRUE(pid) << name;
    std::error_code ec;
    std::set<std::string> held;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd", ec)) {
      const auto target = fs::read_symlink(entry.path(), ec).string();
      EXPECT_NE(target, file) << name;
      held.insert(entry.path().filename().string() + "=" +
                  (target.starts_with("socket:") ? "socket" : target));
    }
    EXPECT_EQ(held,
              (std::set<std::string>{"0=/dev/null", "1=/dev/null", "2=/dev/null", "3=socket"}))
        << name;
  }
  ::close(fd);
}

// A file of ours on a card whose reader hangs: a child started from this
// process waits at its exec, in the kernel, until the card answers (the
// kernel flushes every inherited card file as it closes it there); a child
// of the starter starts and ends at once.
TEST(ChildStarter, StartsChildrenWhileAFileOfOursLiesOnAHungCard) {
  if (::geteuid() != 0) GTEST_SKIP() << "the card is a real mount: needs root";
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the card's reader cannot be stopped";
  ASSERT_TRUE(start_child_starter());
  testing::OpenCardFile open;
  ASSERT_EQ(open.why_not(), "");
  auto& card = open.card();
  if (!card.stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";

  auto through = ChildProcess::spawn(Command{"/bin/true", {}}, SpawnOptions{});
  ASSERT_TRUE(through.has_value()) << through.error();
  EXPECT_EQ(through->has_ended_within(20s), true);
  ASSERT_TRUE(through->wait().has_value());
  EXPECT_TRUE(through->status()->success());

  // A program on the hung card itself: its start comes back as started while
  // its exec waits, and holds up no other start.
  const auto asked = std::chrono::steady_clock::now();
  auto on_card = ChildProcess::spawn(Command{open.path().string(), {}}, SpawnOptions{});
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 10s);
  auto beside = ChildProcess::spawn(Command{"/bin/true", {}}, SpawnOptions{});
  ASSERT_TRUE(beside.has_value()) << beside.error();
  EXPECT_EQ(beside->has_ended_within(20s), true);
  ASSERT_TRUE(beside->wait().has_value());

  card.resume_reader();
  if (on_card) {
    on_card->kill();
    (void)on_card->wait();
  }
}

// Without a starter the start is made here, and the same file of ours makes
// the child's exec wait: the start still comes back within moments, as
// started, and the child goes on once the card answers.
TEST(ChildStartsHere, AStartWhoseExecWaitsOnAHungCardComesBackWithinMoments) {
  if (::geteuid() != 0) GTEST_SKIP() << "the card is a real mount: needs root";
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: the card's reader cannot be stopped";
  if (child_starter_running()) GTEST_SKIP() << "an earlier case in this process began the starter";
  testing::OpenCardFile open;
  ASSERT_EQ(open.why_not(), "");
  auto& card = open.card();
  if (!card.stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";

  const auto asked = std::chrono::steady_clock::now();
  auto child = ChildProcess::spawn(Command{"/bin/true", {}}, SpawnOptions{});
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 10s);
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->has_ended_within(500ms), false) << "its exec waits for the card";
  card.resume_reader();
  EXPECT_EQ(child->has_ended_within(20s), true);
  ASSERT_TRUE(child->wait().has_value());
  EXPECT_TRUE(child->status()->success()) << child->status()->describe();
}

}  // namespace
}  // namespace corvak
