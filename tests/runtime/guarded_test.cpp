/*
 * Checks a value reached through lock(), which gives either a guard or an error. An exception that
 * unwinds through a live guard poisons the value, while one handled during the guard's life does
 * not.
 */
#include "runtime/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace corvak {
namespace {

TEST(Guarded, AFailureInsidePoisonsEveryLaterLock) {
  Guarded<int> value(1);
  {
    auto g = value.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  try {
    // The throw leaves the scope of g, so its destructor runs during unwinding, before the catch.
    auto g = value.lock();
    **g = 3;
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  const auto after = value.lock();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
}

TEST(Guarded, AnExceptionCaughtInsideTheHolderDoesNotPoison) {
  Guarded<int> value;
  {
    auto g = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (...) {
    }
  }
  EXPECT_TRUE(value.lock());
}

TEST(Guarded, SerialisesHolders) {
  Guarded<long> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The temporary guard lives until the end of the full expression, so the read, the addition
      // and the write share one lock; 4 threads of 10000 rounds then lose no step.
      for (int i = 0; i < 10000; ++i) ++**counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**counter.lock(), 40000);
}

}  // namespace
}  // namespace corvak
