/*
 * Helpers and the waiting caller claim block numbers from one shared counter, so no block runs
 * twice, and a flag per block announces its completion.
 */
#include "makine/blocks_ahead.h"

#include <pthread.h>

#include <algorithm>

namespace corvak::makine {

BlocksAhead::BlocksAhead(std::size_t blocks, std::function<void(std::size_t)> work,
                         std::size_t most_helpers)
    : blocks_(blocks), work_(std::move(work)), done_(blocks) {
  // hardware_concurrency may return 0; without the floor of 1, cores - 1 would wrap around.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = blocks > 1 ? std::min({most_helpers, cores - 1, blocks - 1}) : 0;
  helpers_.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    helpers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "bloklar-onden");
      while (do_next()) {
      }
    });
  }
}

// Only raises the flag; the jthread members then join, each after the block it is on.
BlocksAhead::~BlocksAhead() { cancelled_.store(true, std::memory_order_relaxed); }

bool BlocksAhead::do_next() {
  if (cancelled_.load(std::memory_order_relaxed)) return false;
  const std::size_t block = next_.fetch_add(1, std::memory_order_relaxed);
  if (block >= blocks_) return false;
  work_(block);
  // Pairs with the acquire load in wait_for, making the block's output visible to the caller.
  done_[block].store(true, std::memory_order_release);
  done_[block].notify_all();
  return true;
}

void BlocksAhead::wait_for(std::size_t block) {
  while (!done_[block].load(std::memory_order_acquire)) {
    // Nothing left to claim: the block is in a helper's hands.
    if (!do_next()) done_[block].wait(false, std::memory_order_acquire);
  }
}

}  // namespace corvak::makine
