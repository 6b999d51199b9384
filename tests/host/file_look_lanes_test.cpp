// The asset: scheme's lanes of looks, one per volume: a look held past the
// bound (as a look on a hung share is held in the kernel) gets its request
// answered as unreadable, and so does everything queued behind it and every
// request after it, at once and without a new thread; a lane never has more
// than its threads, however many requests come; a burst on a healthy volume
// waits its turn instead of being refused; a look that rests (handing bytes
// to the page) is not timed; a look held past the stall limit holds its
// volume silent for every caller until it comes back. The looks are
// stand-ins held by the test; the volumes are /proc and /sys, which they
// never touch.
#include "host/file_look_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bounded_look.h"
#include "platform/volume_call.h"
#include "support/held_gate.h"
#include "support/stall_limit.h"

namespace corvak::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HeldGate;

constexpr auto kBound = 300ms;

// How each request ended: "read" (its look claimed it) or "refused", once.
struct Ends {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;

  void add(std::string end) {
    std::lock_guard l(mutex);
    seen.push_back(std::move(end));
    changed.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(mutex);
    changed.wait_for(l, limit, [&] { return seen.size() >= count; });
    return seen;
  }
  std::size_t count(const std::string& end) {
    std::lock_guard l(mutex);
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), end));
  }
};

// Starts a request whose look waits at the gate (when one is given) and then
// claims its answer.
void request(FileLookLanes& lanes, const std::filesystem::path& volume,
             const std::shared_ptr<Ends>& ends, const std::shared_ptr<HeldGate>& gate = nullptr,
             const std::shared_ptr<std::atomic<int>>& late_claims = nullptr) {
  lanes.start(
      volume,
      [ends, gate, late_claims](FileLook& look) {
        if (gate) gate->wait();
        if (look.claim())
          ends->add("read");
        else if (late_claims)
          ++*late_claims;
      },
      [ends] { ends->add("refused"); });
}

template <typename Ready>
bool within(std::chrono::milliseconds limit, Ready ready) {
  for (const auto until = Clock::now() + limit; Clock::now() < until;
       std::this_thread::sleep_for(10ms))
    if (ready()) return true;
  return ready();
}

TEST(FileLookLanes, AHeldLookMakesItsVolumeSilentAndHoldsNoOtherVolume) {
  testing::ShortStallLimit stall(2s);
  FileLookLanes lanes({.threads = 4, .bound = kBound});
  auto ends = std::make_shared<Ends>();
  auto gate = std::make_shared<HeldGate>();
  auto late = std::make_shared<std::atomic<int>>(0);
  const auto sent = Clock::now();
  // More requests than the lane has threads: four looks held, six queued.
  for (int i = 0; i < 10; ++i) request(lanes, "/proc", ends, gate, late);
  EXPECT_LE(lanes.threads("/proc"), 4u);
  // Another volume's looks run meanwhile.
  auto other = std::make_shared<Ends>();
  request(lanes, "/sys", other);
  EXPECT_EQ(other->wait_for(1, 2s), std::vector<std::string>{"read"});

  // Once the bound has passed, all ten are answered as unreadable.
  ends->wait_for(10);
  EXPECT_EQ(ends->count("refused"), 10u);
  EXPECT_LT(Clock::now() - sent, kBound + 1500ms);
  EXPECT_EQ(lanes.threads("/proc"), 4u);  // left waiting, still counted
  // Silent for every caller once the looks have waited the stall limit.
  EXPECT_FALSE(volume_is_silent("/proc"));
  EXPECT_TRUE(within(5s, [] { return volume_is_silent("/proc"); }));

  // While they are held, a new request is refused at once and starts nothing.
  const auto asked = Clock::now();
  request(lanes, "/proc", ends, gate, late);
  EXPECT_EQ(ends->wait_for(11, 1s).size(), 11u);
  EXPECT_LT(Clock::now() - asked, kBound);
  EXPECT_EQ(ends->count("refused"), 11u);
  EXPECT_EQ(lanes.threads("/proc"), 4u);

  // Let go: the late looks cannot answer what was answered, the lane ends,
  // and the volume is read again.
  gate->let_go();
  EXPECT_TRUE(within(3s, [&] { return lanes.threads("/proc") == 0; }));
  EXPECT_FALSE(volume_is_silent("/proc"));
  EXPECT_EQ(late->load(), 4);
  request(lanes, "/proc", ends);
  ends->wait_for(12);
  EXPECT_EQ(ends->count("read"), 1u);
}

// A burst beyond the lane's threads on a volume that answers: every request
// is read, none refused, and the lane never has more than its threads.
TEST(FileLookLanes, ABurstOnAnAnsweringVolumeWaitsItsTurn) {
  FileLookLanes lanes({.threads = 2, .bound = kBound});
  auto ends = std::make_shared<Ends>();
  std::atomic<std::size_t> most{0};
  for (int i = 0; i < 40; ++i) {
    lanes.start(
        "/proc",
        [ends, &lanes, &most](FileLook& look) {
          std::this_thread::sleep_for(2ms);
          most = std::max(most.load(), lanes.threads("/proc"));
          if (look.claim()) ends->add("read");
        },
        [ends] { ends->add("refused"); });
  }
  ends->wait_for(40);
  EXPECT_EQ(ends->count("read"), 40u);
  EXPECT_EQ(ends->count("refused"), 0u);
  EXPECT_LE(most.load(), 2u);
  EXPECT_TRUE(within(2s, [&] { return lanes.threads("/proc") == 0; }));
}

// A look that has answered and rests past the bound (the page reads slowly)
// keeps its volume answering; one that steps keeps its own request.
TEST(FileLookLanes, ALookThatRestsOrStepsIsNotTakenForAHungOne) {
  FileLookLanes lanes({.threads = 4, .bound = kBound});
  auto ends = std::make_shared<Ends>();
  auto gate = std::make_shared<HeldGate>();
  lanes.start(
      "/proc",
      [ends, gate](FileLook& look) {
        if (look.claim()) ends->add("read");
        look.rest();
        gate->wait();
      },
      [ends] { ends->add("refused"); });
  lanes.start(
      "/proc",
      [ends](FileLook& look) {
        for (int i = 0; i < 6; ++i) {
          std::this_thread::sleep_for(kBound / 2);
          look.step();
        }
        if (look.claim()) ends->add("read");
      },
      [ends] { ends->add("refused"); });
  ends->wait_for(2);
  std::this_thread::sleep_for(kBound * 2);
  request(lanes, "/proc", ends);
  ends->wait_for(3);
  EXPECT_EQ(ends->count("read"), 3u);
  EXPECT_EQ(ends->count("refused"), 0u);
  gate->let_go();
}

// A volume that a list's bounded look left waiting (held silent in the one
// registry) is not asked again: the request is refused at once, without a
// thread.
TEST(FileLookLanes, AVolumeWhoseListLookStillWaitsIsRefusedAtOnce) {
  auto gate = std::make_shared<HeldGate>();
  ASSERT_FALSE(look_at_volume("/sys", [gate](const LookStep&) { gate->wait(); }));
  ASSERT_TRUE(volume_look_pending("/sys"));
  FileLookLanes lanes({.threads = 4, .bound = kBound});
  auto ends = std::make_shared<Ends>();
  request(lanes, "/sys", ends);
  EXPECT_EQ(ends->wait_for(1, 100ms), std::vector<std::string>{"refused"});
  EXPECT_EQ(lanes.threads("/sys"), 0u);
  gate->let_go();
  EXPECT_TRUE(within(3s, [] { return !volume_look_pending("/sys"); }));
}

}  // namespace
}  // namespace corvak::host
