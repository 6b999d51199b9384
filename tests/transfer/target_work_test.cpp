#include "transfer/target_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

// A call on the target that lasts `how_long`, then `value`.
auto call_lasting(std::chrono::milliseconds how_long, int value) {
  return [how_long, value] {
    TargetWork::Call call;
    std::this_thread::sleep_for(how_long);
    return value;
  };
}

// Records the thread it is dropped on.
struct Dropped {
  explicit Dropped(std::shared_ptr<std::atomic<std::thread::id>> seen) : seen_(std::move(seen)) {}
  Dropped(Dropped&& other) noexcept = default;
  ~Dropped() {
    if (seen_) seen_->store(std::this_thread::get_id());
  }
  std::shared_ptr<std::atomic<std::thread::id>> seen_;
};

class TargetWorkTest : public ::testing::Test {
 protected:
  void SetUp() override { set_reader_stall_limit(300ms); }
  void TearDown() override { set_reader_stall_limit(kReaderStallLimit); }

  TargetWatcher watcher(std::function<bool()> stop = {}) {
    return TargetWatcher(work_, dir_.path(), std::move(stop), {});
  }

  TempDir dir_;
  std::shared_ptr<TargetWork> work_ = std::make_shared<TargetWork>(dir_.path());
};

// A target that answers a look is slow, not gone: a call longer than the
// stall limit is waited for.
TEST_F(TargetWorkTest, ACallPastTheStallLimitOnATargetThatAnswersIsWaitedFor) {
  auto watching = watcher();
  const auto value = watching.run(call_lasting(1500ms, 7));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  EXPECT_EQ(watching.verdict(), TargetVerdict::Working);
  EXPECT_FALSE(work_->left_behind());
}

// A read of the target left hung ends the wait at once, the work's outcome
// unread; the work is left behind and its later outcome goes with its thread.
TEST_F(TargetWorkTest, ATargetReadLeftHungLeavesTheWorkBehind) {
  auto seen = std::make_shared<std::atomic<std::thread::id>>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto watching = watcher();
  const auto outcome = watching.run([seen, release] {
    TargetWork::note_not_answering();
    while (!release->load()) std::this_thread::sleep_for(10ms);
    return std::make_shared<Dropped>(seen);
  });
  EXPECT_FALSE(outcome);
  EXPECT_EQ(watching.verdict(), TargetVerdict::NotAnswering);
  EXPECT_TRUE(work_->left_behind());
  EXPECT_TRUE(work_->cancelled());
  release->store(true);
  for (const auto until = Clock::now() + 10s;
       seen->load() == std::thread::id() && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(seen->load(), std::thread::id());
  EXPECT_NE(seen->load(), std::this_thread::get_id());
  // Nothing runs for a work left behind, and no new work starts.
  EXPECT_FALSE(work_->unless_left_behind([] {}));
  EXPECT_FALSE(watching.run([] { return 1; }));
}

// The user's stop: work that comes back by itself is waited for; work still
// in a call on the target when the stop's grace has passed is left behind,
// a stop rather than a lost target while the target answers a look.
TEST_F(TargetWorkTest, AStopWaitsOnlyTheGraceForACallOnTheTarget) {
  std::atomic<bool> stop{false};
  auto returning = watcher([&] { return stop.load(); });
  const auto stopped_here = [&stop, work = work_] {
    stop = true;
    std::this_thread::sleep_for(300ms);
    return work->cancelled();  // the stop is mirrored into the work for its own tests
  };
  EXPECT_EQ(returning.run(stopped_here), true);
  EXPECT_EQ(returning.verdict(), TargetVerdict::Working);

  auto hung = TargetWatcher(std::make_shared<TargetWork>(dir_.path()), dir_.path(),
                            [] { return true; }, {});
  const auto asked = Clock::now();
  EXPECT_FALSE(hung.run(call_lasting(5s, 2)));
  const auto took = Clock::now() - asked;
  EXPECT_EQ(hung.verdict(), TargetVerdict::Stopped);
  EXPECT_GE(took, kStopGrace);
  EXPECT_LE(took, kStopGrace + 2s);
  EXPECT_TRUE(hung.work()->left_behind());
}

// The one registry of silent volumes is asked before the work's own stall
// limit: a target the job's start found silent gets no call at all, and one
// with a look still left waiting on it ends a call at the stall limit
// though a fresh look would answer.
TEST_F(TargetWorkTest, ATargetTheRegistryKnowsSilentEndsTheWorkWithoutAFreshLook) {
  struct Held {
    std::filesystem::path volume;
    bool look;
    ~Held() { look ? release_left_look(volume) : release_silent(volume); }
  };
  {
    hold_silent(dir_.path());
    const Held held{dir_.path(), false};
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto watching = TargetWatcher(std::make_shared<TargetWork>(dir_.path()), dir_.path(), {}, {});
    EXPECT_FALSE(watching.run([started] {
      started->store(true);
      return 1;
    }));
    EXPECT_FALSE(started->load());
    EXPECT_EQ(watching.verdict(), TargetVerdict::NotAnswering);
    EXPECT_EQ(watching.silent_volume(), dir_.path());
  }
  {
    // Another volume: the one above stays held while its work is left behind.
    const std::filesystem::path other = dir_.path() / "other";
    std::filesystem::create_directory(other);
    hold_left_look(other);
    const Held held{other, true};
    auto watching = TargetWatcher(std::make_shared<TargetWork>(other), other, {}, {});
    const auto asked = Clock::now();
    EXPECT_FALSE(watching.run(call_lasting(1500ms, 2)));
    const auto took = Clock::now() - asked;
    EXPECT_EQ(watching.verdict(), TargetVerdict::NotAnswering);
    EXPECT_EQ(watching.silent_volume(), other);
    EXPECT_LT(took, 1s);
  }
  // The call left behind holds the folder's mount until it comes back.
  EXPECT_TRUE(
      testing::holds_within(10s, [&] { return !volume_is_silent(mount_point_of(dir_.path())); }));
}

// A call that names its volume (a source) is watched on that volume: a source
// that stops answering ends the work and is named, while the target, which
// answers, is not blamed. The user's stop is a stop whatever the work waits
// on, in a call or not, and blames no volume. A volume that does not answer
// is stood in for by a read of it left stuck (what a hung card leaves).
TEST_F(TargetWorkTest, EachCallIsWatchedOnItsOwnVolumeAndTheStopBlamesNone) {
  // /proc is a volume of its own, apart from the target's folder.
  const std::filesystem::path source = "/proc/self/status";
  const std::filesystem::path source_volume = mount_point_of(source);
  ASSERT_EQ(source_volume, "/proc");
  ASSERT_NE(mount_point_of(dir_.path()), source_volume);
  enum class On { Target, Source, NoCall, SourceWithinTarget };
  const struct {
    const char* name;
    On on;
    bool source_silent;
    bool stops;
    std::optional<int> value;
    TargetVerdict verdict;
    std::filesystem::path silent;  // "" or the source's volume
  } cases[] = {
      {"a slow call on a source that answers", On::Source, false, false, 5, TargetVerdict::Working,
       ""},
      {"a source that stops answering", On::Source, true, false, std::nullopt,
       TargetVerdict::NotAnswering, source_volume},
      {"a call on the target while a source hangs", On::Target, true, false, 5,
       TargetVerdict::Working, ""},
      {"a silent source's call within an older one on the target", On::SourceWithinTarget, true,
       false, std::nullopt, TargetVerdict::NotAnswering, source_volume},
      {"stopped in a call on a silent source", On::Source, true, true, std::nullopt,
       TargetVerdict::Stopped, ""},
      {"stopped outside any call", On::NoCall, false, true, std::nullopt, TargetVerdict::Stopped,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StuckRead> silent;
    if (c.source_silent) silent.emplace(source);
    {
      auto work = std::make_shared<TargetWork>(dir_.path());
      TargetWatcher watching(work, dir_.path(), [&c] { return c.stops; }, {});
      const auto asked = Clock::now();
      const auto value = watching.run([on = c.on, source] {
        std::optional<TargetWork::Call> call, inner;
        if (on == On::Source) call.emplace(source);
        if (on == On::Target || on == On::SourceWithinTarget) call.emplace();
        if (on == On::SourceWithinTarget) {
          std::this_thread::sleep_for(100ms);
          inner.emplace(source);
        }
        // Longer than the stall limit, and deaf to the stop.
        std::this_thread::sleep_for(1500ms);
        return 5;
      });
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(watching.verdict(), c.verdict);
      EXPECT_EQ(watching.silent_volume(), c.silent);
      if (c.stops) EXPECT_LE(Clock::now() - asked, kStopGrace + 400ms);
      silent.reset();
      // The source is held as not answering while the call left on it waits.
      if (c.verdict == TargetVerdict::NotAnswering) EXPECT_TRUE(on_stuck_volume(source));
    }
    EXPECT_TRUE(testing::holds_within(10s, [&] { return !on_stuck_volume(source); }));
  }
}

// Outside every scope a call names no work and nothing watches it.
TEST_F(TargetWorkTest, ACallOutsideAnyScopeCountsForNoWork) {
  TargetWork::Call on_source("/proc/self/status");
  TargetWork::Call on_target;
  EXPECT_FALSE(work_->oldest_call());
  TargetWork::Scope scope(work_);
  TargetWork::Call watched("/proc/self/status");
  const auto oldest = work_->oldest_call();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->volume, "/proc");
}

// What the work throws comes out of the wait.
TEST_F(TargetWorkTest, AnExceptionOfTheWorkReachesTheWaiter) {
  auto watching = watcher();
  EXPECT_THROW(watching.run([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

}  // namespace
}  // namespace corvak::transfer
