#pragma once
// Work split into numbered blocks that a few helper threads do ahead of the
// caller, while the caller takes the blocks in order (doing unclaimed ones
// itself while it waits). Each block writes only its own part of the output,
// so the result is the same as doing the blocks one after the other; the
// caller keeps asking its own stop test between blocks, on its own thread.
//
//   BlocksAhead ahead(blocks, [&](std::size_t b) { score(b); });
//   for (std::size_t b = 0; b < blocks; ++b) {
//     if (b > 0 && stop()) return;   // the helpers stop after their block
//     ahead.wait_for(b);
//     ... use block b ...
//   }
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace corvak::makine {

class BlocksAhead {
 public:
  // Helpers only when there is more than one block, at most `most_helpers`
  // and one fewer than the machine's cores.
  BlocksAhead(std::size_t blocks, std::function<void(std::size_t)> work,
              std::size_t most_helpers = 3);
  ~BlocksAhead();
  BlocksAhead(const BlocksAhead&) = delete;
  BlocksAhead& operator=(const BlocksAhead&) = delete;

  // Returns once block `block` is done.
  void wait_for(std::size_t block);
  std::size_t helper_count() const { return helpers_.size(); }

 private:
  // Claims and does the next unclaimed block; false when none is left.
  bool do_next();

  std::size_t blocks_;
  std::function<void(std::size_t)> work_;
  std::vector<std::atomic<bool>> done_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancelled_{false};
  std::vector<std::jthread> helpers_;  // last: joined before the rest is destroyed
};

}  // namespace corvak::makine
