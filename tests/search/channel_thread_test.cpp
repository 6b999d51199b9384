// The long-lived thread of a search channel: jobs run away from the caller,
// one after another in the order given, and a job's failure reaches the one
// who waits for it without ending the thread.
#include "search/channel_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace corvak::search {
namespace {

TEST(ChannelThread, JobsRunInOrderOnOneOtherThreadAndFailuresComeOutOfTheirFuture) {
  ChannelThread lane("kanal-deneme");
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> order;  // touched only by the lane's thread
  std::vector<std::future<std::thread::id>> ran;
  for (int i = 0; i < 20; ++i) {
    ran.push_back(lane.run([&order, i] {
      order.push_back(i);
      return std::this_thread::get_id();
    }));
  }
  auto failing = lane.run([]() -> int { throw std::runtime_error("kanal bozuk"); });
  auto after = lane.run([&order] { return order.size(); });

  const std::thread::id first = ran.front().get();
  EXPECT_NE(first, caller);
  for (std::size_t i = 1; i < ran.size(); ++i) EXPECT_EQ(ran[i].get(), first) << i;
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(after.get(), 20u) << "the thread goes on after a failed job";
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace corvak::search
