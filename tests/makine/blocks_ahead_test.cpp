// Blocks done ahead by helper threads, taken in order by the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "makine/blocks_ahead.h"

namespace corvak::makine {
namespace {

// Uneven block times, so helpers finish out of order.
void busy(std::size_t block) {
  std::this_thread::sleep_for(std::chrono::microseconds(block % 5 == 0 ? 300 : 20));
}

TEST(BlocksAhead, EveryBlockIsDoneOnceAndReadyWhenWaitedFor) {
  for (const std::size_t blocks : {std::size_t{1}, std::size_t{2}, std::size_t{37}}) {
    SCOPED_TRACE(blocks);
    std::vector<std::atomic<int>> done(blocks);
    {
      BlocksAhead ahead(blocks, [&](std::size_t b) {
        busy(b);
        done[b].fetch_add(1);
      });
      EXPECT_LE(ahead.helper_count(), blocks - 1);
      EXPECT_LE(ahead.helper_count(), 3u);
      for (std::size_t b = 0; b < blocks; ++b) {
        ahead.wait_for(b);
        EXPECT_EQ(done[b].load(), 1) << "block " << b << " not ready when waited for";
      }
    }
    for (std::size_t b = 0; b < blocks; ++b) EXPECT_EQ(done[b].load(), 1) << b;
  }
}

TEST(BlocksAhead, LeavingEarlyWaitsForTheBlocksUnderWay) {
  std::atomic<int> started = 0, finished = 0;
  {
    BlocksAhead ahead(1000, [&](std::size_t b) {
      started.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(b < 2 ? 0 : 2));
      finished.fetch_add(1);
    });
    ahead.wait_for(0);
    ahead.wait_for(1);
  }  // the caller stops here, as after a stop test
  EXPECT_EQ(started.load(), finished.load());
  EXPECT_LT(started.load(), 1000) << "the helpers stop claiming blocks once the caller leaves";
}

}  // namespace
}  // namespace corvak::makine
