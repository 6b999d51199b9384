// The machine monitor's first count waits for the window's first listing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "makine/first_count_gate.h"

namespace corvak::makine {
namespace {
using namespace std::chrono_literals;

TEST(FirstCountGate, WithoutAWindowTheCountDoesNotWait) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_first_count(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(FirstCountGate, HeldUntilThePageIsReady) {
  hold_first_count_for_page();
  auto waiting = std::async(std::launch::async, [] { return wait_for_first_count(30s); });
  // Still held: the count must not start while the grid waits for its rows.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  EXPECT_TRUE(first_count_held());
  release_first_count();
  EXPECT_FALSE(first_count_held());
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST(FirstCountGate, APageThatNeverSaysSoHoldsItOnlyUpToTheLimit) {
  hold_first_count_for_page();
  EXPECT_FALSE(wait_for_first_count(50ms));
  // Waited out once, later counts go ahead.
  EXPECT_TRUE(wait_for_first_count(5s));
}

}  // namespace
}  // namespace corvak::makine
