#pragma once
// Reading a file front to back on a thread of its own, a few large blocks
// ahead of whoever uses the bytes: the medium never waits for the write, and
// the write never waits for the medium, as long as the ring has a free block.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "scan/content_fingerprint.h"

namespace corvak {

// A ring of page-aligned blocks between one filling thread and a fixed number
// of users, each of which sees every block in order. A block is filled again
// only once every user has released it.
class BlockRing {
 public:
  BlockRing(std::size_t blocks, std::size_t block_bytes, unsigned users);
  ~BlockRing();
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  std::size_t block_bytes() const { return block_bytes_; }

  // The filler: the next free block, or none once a user gave up.
  char* next_to_fill();
  void filled(std::size_t bytes);
  // No more blocks: the end of the file, or why the reading stopped.
  void close(std::optional<FingerprintFailure> failure);

  // A user: its next block in order, or none at the end (then `failure`
  // says whether the reading ended early).
  std::optional<std::span<const char>> next(unsigned user);
  void release(unsigned user);
  // The user stops early: the filler is told at its next block.
  void give_up();
  std::optional<FingerprintFailure> failure() const;

 private:
  std::uint64_t slowest_locked() const;

  const std::size_t blocks_, block_bytes_;
  char* memory_ = nullptr;
  std::vector<std::size_t> lengths_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_count_ = 0;
  std::vector<std::uint64_t> released_;
  bool closed_ = false, given_up_ = false;
  std::optional<FingerprintFailure> failure_;
};

// Fills `ring` from `fd` until the end of the file, a failed read, a user
// giving up, or keep_going answering false (asked before every block).
// Uncached drops each block's pages once read, so a second read of the same
// file comes from the medium again. `on_read` sees each block on the filling
// thread before any user does, while its bytes are still in this core's cache.
using BlockSeen = std::function<void(std::span<const char>)>;
void fill_ring_from(int fd, BlockRing& ring, CacheUse cache, const std::function<bool()>& keep_going,
                    const BlockSeen& on_read = {});

// As read_whole_file, the reading running on a thread of its own a few
// blocks ahead of on_block (called on this thread, as are progress and
// keep_going), so the reading and what on_block does overlap where the plain
// loop does them in turn.
std::expected<void, FingerprintFailure> read_whole_file_ahead(
    const std::filesystem::path& path, CacheUse cache, const std::function<void(const char*, std::size_t)>& on_block,
    const std::function<void(std::uint64_t bytes_read)>& progress, const std::function<bool()>& keep_going);

// content_fingerprint_or_failure, reading through read_whole_file_ahead.
std::expected<std::uint64_t, FingerprintFailure> content_fingerprint_ahead(
    const std::filesystem::path& path, CacheUse cache, const std::function<void(std::uint64_t bytes_read)>& progress,
    const std::function<bool()>& keep_going);

}  // namespace corvak
