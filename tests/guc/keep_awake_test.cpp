/*
 * Checks how KeepAwake counts overlapping holds and keeps at most one working inhibitor for them,
 * and how WindowProgressHold does the same for the window's progress indicator. A simulated
 * inhibitor hands out locks that the test can refuse or let die, so no real process is started.
 * begin() and end() must be paired: the lock goes when the last hold ends. The progress part uses
 * a window that records its calls, with the holder count and last percentage shared outside any
 * one hold.
 */
#include "guc/keep_awake.h"

#include <gtest/gtest.h>

#include "../support/temp_home.h"
#include "guc/window_progress.h"

namespace corvak {
namespace {

// An inhibitor that keeps one "lock" per acquire, which the test can make
// fail to start or end by itself.
class SimulatedInhibitor : public SleepInhibitor {
 public:
  // The two flags separate the ways a lock can finish: alive turns false when it ends by itself,
  // released turns true when its owner lets it go.
  struct Lock {
    bool alive = true;
    bool released = false;
  };
  bool refuse = false;
  // Locks stay listed after release, so the size counts the successful acquires. Sharing them with
  // Held lets a test inspect a lock even after KeepAwake has destroyed its side.
  std::vector<std::shared_ptr<Lock>> locks;

  std::expected<std::unique_ptr<SleepInhibition>, std::string> acquire() override {
    // A refusal returns before anything is added, so failed attempts don't show up in locks.
    if (refuse) return std::unexpected("No such file or directory (os error 2)");
    locks.push_back(std::make_shared<Lock>());
    return std::make_unique<Held>(locks.back());
  }
  int live_locks() const {
    int n = 0;
    for (const auto& l : locks) n += l->alive && !l->released;
    return n;
  }

 private:
  struct Held : SleepInhibition {
    explicit Held(std::shared_ptr<Lock> l) : lock(std::move(l)) {}
    bool active() override { return lock->alive; }
    void release() override { lock->released = true; }
    std::shared_ptr<Lock> lock;
  };
};

class KeepAwakeTest : public testing::HomeTest {
 protected:
  // Declared before keep_awake because it's passed to that member's constructor.
  std::shared_ptr<SimulatedInhibitor> inhibitor = std::make_shared<SimulatedInhibitor>();
  KeepAwake keep_awake{inhibitor};
};

TEST_F(KeepAwakeTest, OverlappingJobsShareOneInhibitor) {
  keep_awake.begin();
  keep_awake.begin();
  EXPECT_EQ(inhibitor->locks.size(), 1u);
  keep_awake.end();
  EXPECT_EQ(inhibitor->live_locks(), 1);
  keep_awake.end();
  EXPECT_EQ(inhibitor->live_locks(), 0);
  EXPECT_EQ(keep_awake.hold_count(), 0u);
  // Two begins log one line, since only the first has to acquire anything.
  EXPECT_EQ(count_of(log_text(),
                     "[bilgi] uzun iş sürüyor: boşta sistem uykusu engellendi (systemd-inhibit)"),
            1u);

  // An end without a begin changes nothing.
  keep_awake.end();
  // The count stops at zero; an unsigned value that wrapped around would look like a huge number
  // of holds.
  EXPECT_EQ(keep_awake.hold_count(), 0u);
  EXPECT_EQ(inhibitor->locks.size(), 1u);
}

TEST_F(KeepAwakeTest, FailedStartKeepsTheHoldAndTriesAgainNextTime) {
  inhibitor->refuse = true;
  keep_awake.begin();
  EXPECT_EQ(keep_awake.hold_count(), 1u);
  EXPECT_FALSE(keep_awake.holding_inhibitor());
  EXPECT_EQ(count_of(log_text(),
                     "[uyarı] systemd-inhibit başlatılamadı, bilgisayar boşta uyuyabilir: "
                     "No such file or directory (os error 2)"),
            1u)
      << log_text();
  inhibitor->refuse = false;
  // The failed begin is still counted, so this is the second hold. It tries again because no
  // inhibitor is active, and the single new lock then serves both holds, which takes two ends to
  // release.
  keep_awake.begin();
  EXPECT_EQ(inhibitor->live_locks(), 1);
  keep_awake.end();
  keep_awake.end();
  EXPECT_EQ(inhibitor->live_locks(), 0);
}

TEST_F(KeepAwakeTest, AnInhibitorThatEndedByItselfIsReplaced) {
  keep_awake.begin();
  inhibitor->locks.front()->alive = false;  // e.g. logind refused the lock
  keep_awake.begin();
  // The second begin notices through active() that the first lock is dead and acquires another.
  // The dead one remains in the list, so there are two entries but one live lock.
  EXPECT_EQ(inhibitor->locks.size(), 2u);
  EXPECT_EQ(inhibitor->live_locks(), 1);
  keep_awake.end();
  keep_awake.end();
  EXPECT_EQ(inhibitor->live_locks(), 0);
}

class RecordingWindow : public MainWindowProgress {
 public:
  std::vector<std::pair<WindowProgressState, std::optional<int>>> calls;
  void set_main_window_progress(WindowProgressState s, std::optional<int> p) override {
    calls.emplace_back(s, p);
  }
};

TEST(WindowProgress, FirstHolderShowsZeroAndTheLastClearsTheIndicatorAndThePercentage) {
  RecordingWindow window;
  {
    WindowProgressHold first(window);
    WindowProgressHold second(window);
    EXPECT_EQ(window_progress_holders(), 2);
    // Stores 40 and returns the value before it: 0, which the first hold has shown.
    EXPECT_EQ(exchange_last_shown_percent(40), 0);
  }
  EXPECT_EQ(window_progress_holders(), 0);
  // Only the first hold shows 0 % and only the last release clears.
  using Call = std::pair<WindowProgressState, std::optional<int>>;
  EXPECT_EQ(window.calls, (std::vector<Call>{{WindowProgressState::Normal, 0},
                                             {WindowProgressState::None, std::nullopt}}));
  // The next job's first percentage differs from "none", even when it is 40 again.
  EXPECT_EQ(exchange_last_shown_percent(40), -1);
}

}  // namespace
}  // namespace corvak
