// Waiting a while for a child's end: woken by the end itself, never reaping;
// and a start with limits, handed descriptors and a group to join.
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace corvak {
namespace {
using namespace std::chrono_literals;

TEST(ChildProcessEnd, WaitingWithinALimitWakesAtTheEndAndLeavesTheStatus) {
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

TEST(ChildProcessStart, LimitsAndHandedDescriptorsHoldFromTheFirstInstruction) {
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
  ::close(data);
}

}  // namespace
}  // namespace corvak
