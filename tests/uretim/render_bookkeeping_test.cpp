// What renders of one copy share: cancel generations, the render registry
// and the copies in progress.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "uretim/render_bookkeeping.h"

namespace corvak::uretim {
namespace {
namespace fs = std::filesystem;

TEST(CancelGenerations, ACancelRaisesTheCopyAndItsHeadOnly) {
  const fs::path copy = "/gen/a/0123456789abcdef-v3.mp4";
  const fs::path head = "/gen/a/0123456789abcdef-v3.bas.mp4";
  // The counts live as long as the process, so the test compares with the value found and does not
  // assume zero.
  const std::uint64_t before = cancel_generation(copy);
  // The result says whether a render was signalled; the generation rises even when none was.
  EXPECT_FALSE(kill_proxy_renders(copy)) << "no render was registered";
  EXPECT_EQ(cancel_generation(copy), before + 1);
  EXPECT_EQ(cancel_generation(head), before + 1);
  EXPECT_EQ(cancel_generation("/gen/a//0123456789abcdef-v3.mp4"), before + 1)
      << "same path, other spelling";
  EXPECT_EQ(cancel_generation("/gen/a/other-v3.mp4"), 0u);
  // Without a target nothing is raised.
  (void)kill_proxy_renders(std::nullopt);
  EXPECT_EQ(cancel_generation(copy), before + 1);
}

// After 1101 raises the oldest entry is gone and reads 0, the same as a path that was never
// raised. The newest keeps its count.
TEST(CancelGenerations, TheMapForgetsTheLeastRecentlyRaisedPastItsBound) {
  bump_render_cancel_count("/bound/first.mp4");
  for (int i = 0; i < 1100; ++i) bump_render_cancel_count("/bound/" + std::to_string(i) + ".mp4");
  EXPECT_EQ(cancel_generation("/bound/first.mp4"), 0u);
  EXPECT_EQ(cancel_generation("/bound/1099.mp4"), 1u);
}

TEST(RenderRegistry, ACancelMarksAndSignalsOnlyTheMatchingRenders) {
  // Real child processes that wait for a signal, so that the test can see which one is hit.
  const pid_t mine = ::fork();
  if (mine == 0) {
    ::pause();
    ::_exit(0);
  }
  const pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  {
    // Registered under the head's name while the cancel below names the full copy: one cancel
    // reaches both.
    RegisteredRender a("/reg/x-v3.bas.mp4", mine);
    RegisteredRender b("/reg/y-v3.mp4", other);
    EXPECT_TRUE(kill_proxy_renders(fs::path("/reg/x-v3.mp4")));
    EXPECT_TRUE(render_cancel_mark("/reg/x-v3.bas.mp4"));
    EXPECT_FALSE(render_cancel_mark("/reg/y-v3.mp4"));
    int status = 0;
    ASSERT_EQ(::waitpid(mine, &status, 0), mine);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  }
  EXPECT_FALSE(render_cancel_mark("/reg/y-v3.mp4")) << "the entry went with its render";
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(RenderRegistry, AReapedRenderIsNeverSignalledThroughItsOldId) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Registered before waitpid on purpose: until the child is reaped its id cannot be reused, so
  // the entry is tied to the right process.
  RegisteredRender entry("/reap/z-v3.mp4", child);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // The id may belong to another process by now: the entry's pidfd says the
  // process is gone instead of signalling whoever has the id.
  EXPECT_FALSE(kill_proxy_renders(fs::path("/reap/z-v3.mp4")));
}

TEST(CopiesInProgress, ASecondProducerWaitsAndSharesTheResult) {
  const fs::path copy = "/inflight/c-v3.mp4";
  std::atomic<int> renders{0};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    EXPECT_TRUE(render_once(copy, [&] {
      ++renders;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return true;
    }));
  });
  while (renders == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::atomic<bool> joined_result{false};
  std::thread joiner([&] {
    joined_result = render_once(copy, [&] {
      // This render would return false and raise the count, so a true result with a count of 1 can
      // only be the owner's.
      ++renders;
      return false;
    });
  });
  // Gives the joiner time to arrive while the owner is still held. Arriving after the owner had
  // finished, it would render for itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  owner.join();
  joiner.join();
  EXPECT_EQ(renders, 1);
  EXPECT_TRUE(joined_result);
  // Once finished, the next producer renders again.
  EXPECT_FALSE(render_once(copy, [&] {
    ++renders;
    return false;
  }));
  EXPECT_EQ(renders, 2);
}

}  // namespace
}  // namespace corvak::uretim
