// The one watched call on a volume whose FUSE daemon is stopped: its verdict
// is taken once. A stop seen before the volume was found silent (in the
// stall limit, or during the fresh look that follows it) is the answer: no
// volume blamed, none held. A volume found silent stays the answer, and it
// is held until the call left on it comes back.
#include "platform/volume_call.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/bounded_look.h"
#include "platform/mount_of.h"
#include "platform/volume_answers.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A job already stopped asks its volumes nothing more: each later call would
// otherwise wait a grace of its own on a volume that hangs meanwhile, and the
// stop would come long after the user gave it.
TEST(VolumeCall, ACallAfterItsJobsStopIsNotMade) {
  testing::TempDir folder;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto asked_at = Clock::now();
  const auto answer = call_on_volume_while_it_answers(
      folder.path(),
      [ran] {
        ran->store(true);
        return 1;
      },
      [] { return true; });
  EXPECT_EQ(answer.end, VolumeEnd::stopped);
  EXPECT_TRUE(answer.volume.empty()) << answer.volume;
  EXPECT_LT(Clock::now() - asked_at, kStopGrace / 2);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ran->load());
}

TEST(VolumeCall, AStopBeforeTheVolumeIsFoundSilentIsAStopAndOneAfterLeavesTheVerdict) {
  testing::TempDir folder, media;
  fs::create_directories(folder.path() / "DCIM");
  // Nothing kept in the kernel's cache: every look reaches the daemon.
  testing::FuseView view(folder.path(), media.path() / "NAS",
                         {"attr_timeout=0", "entry_timeout=0"});
  if (!view.mounted()) GTEST_SKIP() << view.why_not();
  testing::ShortStallLimit limit(3s);
  // With a 3 s stall limit the fresh look starts at 3 s and gives up at 5 s:
  // the first four stops come before the verdict, the last one after it.
  const struct {
    std::chrono::milliseconds stop_at;  // after the hang; zero: no stop
    VolumeEnd end;
  } cases[] = {
      {3200ms, VolumeEnd::stopped}, {3500ms, VolumeEnd::stopped}, {3800ms, VolumeEnd::stopped},
      {4100ms, VolumeEnd::stopped}, {6500ms, VolumeEnd::silent},  {0ms, VolumeEnd::silent},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("stop at " + std::to_string(c.stop_at.count()) + " ms");
    const fs::path looked_up = view / ("DCIM/new-" + std::to_string(++n));
    // Resolved while it answers: no resolution's look is left on the volume.
    (void)real_path_of(looked_up);
    ASSERT_TRUE(view.stop());
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const auto hung_at = Clock::now();
    const auto answer = call_on_volume_while_it_answers(
        looked_up,
        [looked_up, ended] {
          const bool there = ::access(looked_up.c_str(), F_OK) == 0;
          ended->store(true);
          return there;
        },
        [&] { return c.stop_at > 0ms && Clock::now() - hung_at >= c.stop_at; });
    const auto answered_after = Clock::now() - hung_at;
    EXPECT_EQ(answer.end, c.end);
    EXPECT_FALSE(answer.value.has_value());
    if (c.end == VolumeEnd::stopped) {
      // Blames none, holds none, and comes within the grace.
      EXPECT_TRUE(answer.volume.empty()) << answer.volume;
      EXPECT_FALSE(on_stuck_volume(view.path()));
      EXPECT_FALSE(volume_is_silent(view.path()));
      EXPECT_LE(answered_after, c.stop_at + kStopGrace + 700ms);
    } else {
      // Found silent before any stop: named and held until the call returns.
      EXPECT_EQ(answer.volume, view.path());
      EXPECT_TRUE(on_stuck_volume(view.path()));
      if (c.stop_at > 0ms) EXPECT_LT(answered_after, c.stop_at);
      // Asked again meanwhile: silent at once, without a new thread on it.
      const auto again = call_on_volume(looked_up, [] { return 1; });
      EXPECT_EQ(again.end, VolumeEnd::silent);
    }
    view.resume();
    EXPECT_TRUE(testing::holds_within(10s, [&] { return ended->load(); }));
    EXPECT_TRUE(testing::holds_within(10s, [&] { return !on_stuck_volume(view.path()); }));
  }
  // A short look still left on the volume when the stall limit passes is
  // evidence enough: silent then, with no fresh look, before a later stop.
  {
    const fs::path looked_up = view / "DCIM/new-left";
    (void)real_path_of(looked_up);
    ASSERT_TRUE(view.stop());
    EXPECT_FALSE(look_once(view.path(), [&] { return fs::exists(looked_up); }));
    const auto hung_at = Clock::now();
    const auto answer = call_on_volume_while_it_answers(
        looked_up, [looked_up] { return ::access(looked_up.c_str(), F_OK) == 0; },
        [&] { return Clock::now() - hung_at >= 4100ms; });
    EXPECT_EQ(answer.end, VolumeEnd::silent);
    EXPECT_EQ(answer.volume, view.path());
    EXPECT_LT(Clock::now() - hung_at, 4100ms);
    view.resume();
    EXPECT_TRUE(testing::holds_within(10s, [&] { return !on_stuck_volume(view.path()); }));
    EXPECT_TRUE(testing::holds_within(10s, [&] { return !volume_look_pending(view.path()); }));
  }
  // Answering again, the same call answers with its value.
  const auto healthy = call_on_volume(view / "DCIM", [&] { return fs::exists(view / "DCIM"); });
  EXPECT_EQ(healthy.end, VolumeEnd::answered);
  EXPECT_EQ(healthy.value, true);
}

// A list's or a job's prompt look that gets no answer only says the volume
// is not there now: it blames nothing for the jobs that wait on it (a disk
// that takes over a second to wake is no silent disk), and the next such
// look answers at once instead of piling a thread on it. A job's call there
// is judged by the stall limit, counted from when the look began to wait:
// before that the user's stop wins; after it the volume is silent at once.
TEST(VolumeCall, APromptLookGivenUpOnIsNoVerdictButCountsTowardsTheStallLimit) {
  testing::TempDir folder, media;
  fs::create_directories(folder.path() / "DCIM");
  testing::FuseView view(folder.path(), media.path() / "NAS",
                         {"attr_timeout=0", "entry_timeout=0"});
  if (!view.mounted()) GTEST_SKIP() << view.why_not();
  testing::ShortStallLimit limit(3s);
  const fs::path looked_up = view / "DCIM/new";
  (void)real_path_of(looked_up);
  (void)real_path_of(view.path());
  ASSERT_TRUE(view.stop());
  const auto hung_at = Clock::now();
  EXPECT_FALSE(volume_answers_promptly(view.path()));
  EXPECT_FALSE(volume_is_silent(view.path()));
  EXPECT_FALSE(on_stuck_volume(view.path()));
  EXPECT_TRUE(volume_has_call_left(view.path()));
  const auto again_at = Clock::now();
  EXPECT_FALSE(volume_answers_promptly(view.path()));
  EXPECT_LT(Clock::now() - again_at, 500ms) << "a second look waited on the volume";

  const auto ask = [&](std::optional<std::chrono::milliseconds> stop_after) {
    const auto asked_at = Clock::now();
    return call_on_volume_while_it_answers(
        looked_up, [looked_up] { return ::access(looked_up.c_str(), F_OK) == 0; },
        [&] { return stop_after && Clock::now() - asked_at >= *stop_after; });
  };
  // Stopped before the stall limit has passed since the look began.
  ASSERT_LT(Clock::now() - hung_at, 2500ms);
  const auto stopped = ask(100ms);
  EXPECT_EQ(stopped.end, VolumeEnd::stopped);
  EXPECT_TRUE(stopped.volume.empty()) << stopped.volume;
  EXPECT_FALSE(volume_is_silent(view.path()));
  // Past it: silent, named and held, without waiting a stall limit of its own.
  const auto asked_at = Clock::now();
  const auto silent = ask(std::nullopt);
  EXPECT_EQ(silent.end, VolumeEnd::silent);
  EXPECT_EQ(silent.volume, view.path());
  EXPECT_LT(Clock::now() - asked_at, 2s);
  EXPECT_TRUE(volume_is_silent(view.path()));
  view.resume();
  EXPECT_TRUE(testing::holds_within(10s, [&] { return !volume_has_call_left(view.path()); }));
  EXPECT_TRUE(volume_answers_promptly(view.path()));
}

}  // namespace
}  // namespace corvak
