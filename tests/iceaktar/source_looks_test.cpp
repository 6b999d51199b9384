// The import screen's looks at its sources, one worker per volume: a look
// that hangs makes only its own volume silent, answers itself and the looks
// queued behind it once the stall limit has passed, answers new ones at once
// without running them, and the volume is looked at again once it comes back.
// The looks here are stand-ins held by the test; the volumes are the mount
// points /proc and /sys, which the looks never touch.
#include "iceaktar/source_looks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/held_gate.h"
#include "support/stall_limit.h"

namespace corvak::iceaktar {
namespace {

using namespace std::chrono_literals;

// What one look ended with: "ran" or "silent", once.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ends;

  void add(std::string end) {
    std::lock_guard l(mutex);
    ends.push_back(std::move(end));
    changed.notify_all();
  }
  // The ends seen once `count` have come, or after a generous wait.
  std::vector<std::string> wait(std::size_t count) {
    std::unique_lock l(mutex);
    changed.wait_for(l, 30s, [&] { return ends.size() >= count; });
    return ends;
  }
};

void look(
    const std::string& path, const std::shared_ptr<Outcome>& out,
    std::function<void()> body = [] {}) {
  look_at_source(
      path,
      [out, body] {
        body();
        out->add("ran");
      },
      [out] { out->add("silent"); }, [out] { out->add("failed"); });
}

TEST(SourceLooks, AHungLookSilencesOnlyItsVolumeUntilItComesBack) {
  testing::ShortStallLimit limit(600ms);
  auto hold = std::make_shared<testing::HeldGate>();
  auto hung = std::make_shared<Outcome>();
  auto queued = std::make_shared<Outcome>();
  look("/proc/card/DCIM", hung, [hold] { hold->wait(); });
  for (int i = 0; i < 4; ++i) look("/proc/card", queued);

  // Another volume is looked at meanwhile, as often as asked.
  for (int i = 0; i < 3; ++i) {
    auto other = std::make_shared<Outcome>();
    look("/sys/other-card", other);
    EXPECT_EQ(other->wait(1), std::vector<std::string>{"ran"});
  }
  EXPECT_FALSE(source_silent("/sys/other-card"));

  // The stall limit answers the hung look and those behind it; none of them runs.
  EXPECT_EQ(hung->wait(1), std::vector<std::string>{"silent"});
  EXPECT_EQ(queued->wait(4), std::vector<std::string>(4, "silent"));
  EXPECT_TRUE(hold->entered());
  EXPECT_TRUE(source_silent("/proc/card"));

  // While it waits, a new look is answered at once, before the call returns.
  auto later = std::make_shared<Outcome>();
  look("/proc/card/DCIM", later);
  {
    std::lock_guard l(later->mutex);
    EXPECT_EQ(later->ends, std::vector<std::string>{"silent"});
  }

  // Back: the hung look's own late end is its business; new looks run again.
  hold->let_go();
  EXPECT_EQ(hung->wait(2), (std::vector<std::string>{"silent", "ran"}));
  for (int tries = 0; source_silent("/proc/card") && tries < 500; ++tries)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(source_silent("/proc/card"));
  auto again = std::make_shared<Outcome>();
  look("/proc/card", again);
  EXPECT_EQ(again->wait(1), std::vector<std::string>{"ran"});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(queued->wait(4).size(), 4u) << "a look answered silent ran later";
}

// A slow look that ends within the stall limit answers with its own result,
// and so do the looks queued behind it, in their order; one that fails
// inside is answered so.
TEST(SourceLooks, LooksWithinTheLimitRunInTurnOnTheirVolume) {
  testing::ShortStallLimit limit(5s);
  auto out = std::make_shared<Outcome>();
  std::vector<int> order;
  std::mutex order_mutex;
  for (int i = 0; i < 3; ++i)
    look("/sys/slow-card", out, [i, &order, &order_mutex] {
      std::this_thread::sleep_for(100ms);
      std::lock_guard l(order_mutex);
      order.push_back(i);
    });
  EXPECT_EQ(out->wait(3), std::vector<std::string>(3, "ran"));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(source_silent("/sys/slow-card"));

  // A look that fails inside says so, and the volume's next look runs.
  auto failing = std::make_shared<Outcome>();
  look("/sys/slow-card", failing, [] { throw std::runtime_error("boom"); });
  look("/sys/slow-card", failing);
  EXPECT_EQ(failing->wait(2), (std::vector<std::string>{"failed", "ran"}));
}

TEST(SourceLooks, TheNameShownIsTheVolumes) {
  struct Row {
    const char* path;
    const char* name;
  };
  for (const Row& row : {Row{"/proc/self", "proc"}, Row{"/sys", "sys"}}) {
    EXPECT_EQ(source_volume_name(row.path), row.name) << row.path;
  }
}

}  // namespace
}  // namespace corvak::iceaktar
