// The command pools: a pool with spares lets no number of tasks waiting in
// the kernel hold up the ones queued behind them; a pool without keeps its
// fixed threads and its order; spares leave once idle.
#include "app/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/held_gate.h"

namespace corvak::app {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, TasksStuckOnEveryThreadHoldUpNoOtherTaskWithSpares) {
  TaskPool pool("test-pool", 2, PoolSpares{.most = 8, .after = 50ms, .idle = 200ms});
  auto gate = std::make_shared<testing::HeldGate>();
  for (int i = 0; i < 6; ++i) pool.spawn([gate] { gate->wait(); });
  std::promise<void> ran;
  pool.spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_LE(pool.spares_running(), 8u);
  gate->let_go();
  // Idle spares leave; the fixed threads stay and take work.
  for (int tries = 0; pool.spares_running() > 0 && tries < 1000; ++tries)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.spares_running(), 0u);
  std::promise<void> after;
  pool.spawn([&after] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(30s), std::future_status::ready);
}

TEST(TaskPool, WithoutSparesOneThreadKeepsTheOrderAndWaits) {
  TaskPool pool("test-order", 1);
  auto gate = std::make_shared<testing::HeldGate>();
  std::mutex mutex;
  std::vector<int> order;
  pool.spawn([gate] { gate->wait(); });
  for (int i = 0; i < 5; ++i)
    pool.spawn([i, &mutex, &order] {
      std::lock_guard l(mutex);
      order.push_back(i);
    });
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard l(mutex);
    EXPECT_TRUE(order.empty()) << "a task ran beside the one thread";
  }
  EXPECT_EQ(pool.spares_running(), 0u);
  std::promise<void> last;
  pool.spawn([&last] { last.set_value(); });
  gate->let_go();
  ASSERT_EQ(last.get_future().wait_for(30s), std::future_status::ready);
  std::lock_guard l(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace corvak::app
