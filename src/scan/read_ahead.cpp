#include "scan/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <thread>

#include "karma/karma.h"
#include "runtime/files.h"
#include "runtime/unique_fd.h"

namespace corvak {

namespace {
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kAheadBlocks = 4;

// Rings are made for every file; fresh memory each time would cost a page
// fault per 4 KiB and the kernel zeroing it, more than reading the bytes.
class RingMemoryPool {
 public:
  char* take(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->second != bytes) continue;
        char* memory = it->first;
        kept_.erase(it);
        return memory;
      }
    }
    return static_cast<char*>(std::aligned_alloc(kPageBytes, bytes));
  }
  void give_back(char* memory, std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      if (kept_.size() < kKept) {
        kept_.emplace_back(memory, bytes);
        return;
      }
    }
    std::free(memory);
  }

 private:
  // One offload copies one file at a time; a few rings cover the rest.
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::vector<std::pair<char*, std::size_t>> kept_;
};

RingMemoryPool& ring_memory() {
  static RingMemoryPool* pool = new RingMemoryPool;  // outlives every thread's last ring
  return *pool;
}
}  // namespace

BlockRing::BlockRing(std::size_t blocks, std::size_t block_bytes, unsigned users)
    : blocks_(std::max<std::size_t>(blocks, 1)),
      block_bytes_((std::max<std::size_t>(block_bytes, 1) + kPageBytes - 1) / kPageBytes * kPageBytes),
      lengths_(blocks_, 0),
      released_(std::max(users, 1u), 0) {
  // Aligned blocks keep the copies page-sized and leave direct I/O possible.
  memory_ = ring_memory().take(blocks_ * block_bytes_);
  if (memory_ == nullptr) throw std::bad_alloc();
}

BlockRing::~BlockRing() { ring_memory().give_back(memory_, blocks_ * block_bytes_); }

std::uint64_t BlockRing::slowest_locked() const {
  return *std::min_element(released_.begin(), released_.end());
}

char* BlockRing::next_to_fill() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return given_up_ || filled_count_ - slowest_locked() < blocks_; });
  if (given_up_) return nullptr;
  return memory_ + (filled_count_ % blocks_) * block_bytes_;
}

void BlockRing::filled(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    lengths_[filled_count_ % blocks_] = bytes;
    ++filled_count_;
  }
  changed_.notify_all();
}

void BlockRing::close(std::optional<FingerprintFailure> failure) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    failure_ = std::move(failure);
  }
  changed_.notify_all();
}

std::optional<std::span<const char>> BlockRing::next(unsigned user) {
  std::unique_lock lock(mutex_);
  const std::uint64_t want = released_[user];
  changed_.wait(lock, [&] { return want < filled_count_ || closed_; });
  if (want >= filled_count_) return std::nullopt;
  const std::size_t slot = want % blocks_;
  return std::span<const char>(memory_ + slot * block_bytes_, lengths_[slot]);
}

void BlockRing::release(unsigned user) {
  {
    std::lock_guard lock(mutex_);
    ++released_[user];
  }
  changed_.notify_all();
}

void BlockRing::give_up() {
  {
    std::lock_guard lock(mutex_);
    given_up_ = true;
  }
  changed_.notify_all();
}

std::optional<FingerprintFailure> BlockRing::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void fill_ring_from(int fd, BlockRing& ring, CacheUse cache, const std::function<bool()>& keep_going,
                    const BlockSeen& on_read) {
  const bool uncached = cache == CacheUse::Uncached;
  if (uncached) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const FingerprintFailure stopped{FingerprintFailure::Kind::Stopped, {}};
  off_t offset = 0;
  for (;;) {
    if (keep_going && !keep_going()) return ring.close(stopped);
    char* block = ring.next_to_fill();
    if (block == nullptr) return ring.close(stopped);
    std::size_t got = 0;
    while (got < ring.block_bytes()) {
      // Reads on FUSE and network file systems can be interrupted by a
      // signal; that is not a failed read.
      const ssize_t n = ::read(fd, block + got, ring.block_bytes() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        return ring.close(
            FingerprintFailure{FingerprintFailure::Kind::Unreadable, "okunamadı: " + os_error_text(errno)});
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got > 0) {
      if (uncached) ::posix_fadvise(fd, offset, static_cast<off_t>(got), POSIX_FADV_DONTNEED);
      offset += static_cast<off_t>(got);
      if (on_read) on_read(std::span<const char>(block, got));
      ring.filled(got);
    }
    if (got < ring.block_bytes()) return ring.close(std::nullopt);
  }
}

std::expected<void, FingerprintFailure> read_whole_file_ahead(
    const std::filesystem::path& path, CacheUse cache, const std::function<void(const char*, std::size_t)>& on_block,
    const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& keep_going) {
  const auto opened = open_to_read(path);
  if (!opened) return std::unexpected(opened.error());
  // Closed however this ends: the ring or the thread may fail to start.
  const UniqueFd fd(*opened);
  // Small blocks: the one being hashed is still in the shared cache the
  // reading thread copied it into.
  BlockRing ring(kAheadBlocks, kFingerprintReadBytes, 1);
  std::thread reader([&] { fill_ring_from(fd.get(), ring, cache, {}); });
  std::uint64_t total = 0, next_report = kFingerprintProgressBytes;
  bool stopped = false;
  while (auto block = ring.next(0)) {
    if (keep_going && !keep_going()) {
      stopped = true;
      ring.give_up();
      break;
    }
    on_block(block->data(), block->size());
    total += block->size();
    ring.release(0);
    if (total >= next_report) {
      if (progress) progress(total);
      next_report += kFingerprintProgressBytes;
    }
  }
  reader.join();
  if (stopped) return std::unexpected(FingerprintFailure{FingerprintFailure::Kind::Stopped, {}});
  if (auto failure = ring.failure()) return std::unexpected(std::move(*failure));
  return {};
}

std::expected<std::uint64_t, FingerprintFailure> content_fingerprint_ahead(
    const std::filesystem::path& path, CacheUse cache, const std::function<void(std::uint64_t)>& progress,
    const std::function<bool()>& keep_going) {
  Xxh64State state;
  const auto read = read_whole_file_ahead(
      path, cache, [&](const char* data, std::size_t size) { xxh64_update(state, data, size); }, progress,
      keep_going);
  if (!read) return std::unexpected(read.error());
  return xxh64_finish(state);
}

}  // namespace corvak
