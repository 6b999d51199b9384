// Bounded looks at a volume: a look that hangs is given up on after the
// bound and keeps its volume from being asked again until it comes back; a
// look that keeps taking steps runs to its end however long it takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/bounded_look.h"

namespace corvak {
namespace {

using namespace std::chrono_literals;

TEST(BoundedLook, AnAnswerComesBackWithItsResult) {
  EXPECT_EQ(look_once("/media/u/FAST", [] { return 42; }), 42);
  EXPECT_FALSE(volume_look_pending("/media/u/FAST"));
}

TEST(BoundedLook, AHungLookHoldsItsVolumeUntilItReturns) {
  auto release = std::make_shared<std::promise<void>>();
  const std::shared_future<void> released = release->get_future().share();
  const auto hangs = [released] {
    released.wait();
    return 1;
  };
  EXPECT_FALSE(look_once("/media/u/HUNG", hangs));
  EXPECT_TRUE(volume_look_pending("/media/u/HUNG/"));  // the same volume, however written

  // Not asked again meanwhile: the second look never starts.
  auto started = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(look_at_volume("/media/u/./HUNG", [started](const LookStep&) { *started = true; }));
  EXPECT_FALSE(*started);
  // Other volumes are asked as ever.
  EXPECT_EQ(look_once("/media/u/OTHER", [] { return 2; }), 2);

  release->set_value();
  for (int i = 0; i < 500 && volume_look_pending("/media/u/HUNG"); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(volume_look_pending("/media/u/HUNG"));
  EXPECT_EQ(look_once("/media/u/HUNG", [] { return 3; }), 3);
}

TEST(BoundedLook, AWalkThatKeepsAnsweringIsNotCutShort) {
  // Three bounds long in all, a step every fifth of a bound.
  const auto pause = kVolumeLookBound / 5;
  auto steps = std::make_shared<std::atomic<int>>(0);
  EXPECT_TRUE(look_at_volume("/media/u/SLOW", [steps, pause](const LookStep& step) {
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(pause);
      ++*steps;
      step();
    }
  }));
  EXPECT_EQ(*steps, 15);
}

}  // namespace
}  // namespace corvak
