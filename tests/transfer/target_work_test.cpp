#include "transfer/target_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/volume_answers.h"
#include "support/temp_dir.h"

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

// What the work throws comes out of the wait.
TEST_F(TargetWorkTest, AnExceptionOfTheWorkReachesTheWaiter) {
  auto watching = watcher();
  EXPECT_THROW(watching.run([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

}  // namespace
}  // namespace corvak::transfer
