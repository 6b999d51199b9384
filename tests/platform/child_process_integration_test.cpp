// Waiting a while for a child's end: woken by the end itself, never reaping.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
}  // namespace corvak
