#include "scan/read_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <new>
#include <thread>

#include "karma/karma.h"
#include "platform/volume_answers.h"
#include "runtime/files.h"
#include "runtime/unique_fd.h"
#include "runtime/volume_call_guard.h"

namespace corvak::scan {

namespace {
constexpr std::size_t kPageBytes = 4096;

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

// Reading threads kept for the next file: a verify or a copy reads file after
// file, and starting two threads for each (the read, the close) cost more
// than reading a small file. A job goes only to a thread that is waiting for
// one, so a thread left behind in a hung read or close holds up nothing.
class KeptThreads {
 public:
  // Throws std::system_error when no thread is waiting and none can be made.
  void run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return;
      }
    }
    std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
  }

 private:
  void work(std::function<void()> job) {
    // Not the name of whichever thread started it: tests and users look for
    // a job's own threads by name.
    ::pthread_setname_np(::pthread_self(), "onden-okuma");
    for (;;) {
      job();
      // What the job held (a file, a ring) goes now, not when the next comes.
      job = nullptr;
      std::unique_lock lock(mutex_);
      if (waiting_ >= kKeptWaiting) return;
      ++waiting_;
      const bool given = wake_.wait_for(lock, kKeptFor, [&] { return !jobs_.empty(); });
      --waiting_;
      if (!given) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  // A copy writes one file while the one before is read back from the source
  // and from the copy, each read with a close behind.
  static constexpr std::size_t kKeptWaiting = 6;
  static constexpr std::chrono::seconds kKeptFor{30};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t waiting_ = 0;
  std::deque<std::function<void()>> jobs_;
};

KeptThreads& kept_threads() {
  static KeptThreads* threads = new KeptThreads;  // kept threads wait on it until the process ends
  return *threads;
}
}  // namespace

BlockRing::BlockRing(std::size_t blocks, std::size_t block_bytes, unsigned users)
    : blocks_(std::max<std::size_t>(blocks, 1)),
      block_bytes_((std::max<std::size_t>(block_bytes, 1) + kPageBytes - 1) / kPageBytes *
                   kPageBytes),
      lengths_(blocks_, 0),
      released_(users, 0) {
  // Aligned blocks keep the copies page-sized and leave direct I/O possible.
  memory_ = ring_memory().take(blocks_ * block_bytes_);
  if (memory_ == nullptr) throw std::bad_alloc();
}

BlockRing::~BlockRing() { ring_memory().give_back(memory_, blocks_ * block_bytes_); }

std::uint64_t BlockRing::slowest_locked() const {
  if (released_.empty()) return filled_count_;
  return *std::min_element(released_.begin(), released_.end());
}

char* BlockRing::next_to_fill() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return given_up_ || filled_count_ - slowest_locked() < blocks_; });
  if (given_up_) return nullptr;
  return memory_ + (filled_count_ % blocks_) * block_bytes_;
}

void BlockRing::filled(std::size_t bytes) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    lengths_[filled_count_ % blocks_] = bytes;
    ++filled_count_;
    filled_bytes_ += bytes;
    // Waking a user-less waiter for every small block would cost the filler
    // a system call each time.
    wake = !released_.empty() || filled_bytes_ >= wanted_bytes_;
  }
  if (wake) changed_.notify_all();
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

void BlockRing::entering_read() {
  std::lock_guard lock(mutex_);
  in_read_ = true;
  read_since_ = std::chrono::steady_clock::now();
}

bool BlockRing::left_read() {
  bool kept, users_leaving;
  {
    std::lock_guard lock(mutex_);
    in_read_ = false;
    kept = !left_behind_;
    users_leaving = given_up_;
  }
  // Only users leaving wait for the filler to come out of a read.
  if (users_leaving) changed_.notify_all();
  return kept;
}

BlockRing::Wait BlockRing::next_for(unsigned user, std::chrono::milliseconds wait,
                                    std::span<const char>& block) {
  std::unique_lock lock(mutex_);
  const std::uint64_t want = released_[user];
  if (!changed_.wait_for(lock, wait, [&] { return want < filled_count_ || closed_; }))
    return Wait::TimedOut;
  if (want >= filled_count_) return Wait::End;
  const std::size_t slot = want % blocks_;
  block = std::span<const char>(memory_ + slot * block_bytes_, lengths_[slot]);
  return Wait::Block;
}

BlockRing::Wait BlockRing::wait_filled(std::uint64_t bytes, std::chrono::milliseconds wait,
                                       std::uint64_t& filled) {
  std::unique_lock lock(mutex_);
  wanted_bytes_ = bytes;
  const bool woken =
      changed_.wait_for(lock, wait, [&] { return filled_bytes_ >= bytes || closed_; });
  filled = filled_bytes_;
  if (!woken) return Wait::TimedOut;
  return filled_bytes_ >= bytes ? Wait::Block : Wait::End;
}

std::chrono::steady_clock::duration BlockRing::in_read_for() const {
  std::lock_guard lock(mutex_);
  if (!in_read_) return {};
  return std::chrono::steady_clock::now() - read_since_;
}

bool BlockRing::wait_closed_or_leave(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  const auto asked = std::chrono::steady_clock::now();
  for (;;) {
    if (closed_) return false;
    // The grace counts from the read's own start: one already waiting that
    // long when the user stops is not waited for again.
    const auto until = std::min(asked, read_since_) + grace;
    if (in_read_ && std::chrono::steady_clock::now() >= until) {
      left_behind_ = true;
      return true;
    }
    // Outside a read the filler only hashes, waits for a free block or asks
    // keep_going: it sees the users gone and closes, so it is waited for.
    if (in_read_) {
      changed_.wait_until(lock, until);
    } else {
      changed_.wait(lock);
    }
  }
}

void fill_ring_from(int fd, BlockRing& ring, CacheUse cache,
                    const std::function<bool()>& keep_going, const BlockSeen& on_read) {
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
      ring.entering_read();
      const ssize_t n = ::read(fd, block + got, ring.block_bytes() - got);
      const int error = errno;
      // Left behind in a hung read: the users and their ring slots are gone.
      if (!ring.left_read()) return;
      errno = error;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        return ring.close(FingerprintFailure{FingerprintFailure::Kind::Unreadable,
                                             "okunamadı: " + os_error_text(errno)});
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

struct AheadFill::Shared {
  Shared(std::filesystem::path p, std::size_t blocks, std::size_t block_bytes, unsigned users)
      : path(std::move(p)), ring(blocks, block_bytes, users) {}
  const std::filesystem::path path;
  BlockRing ring;
  std::optional<UniqueFd> fd;
  struct stat status {};
  bool has_status = false;
  // Set once the users leave the filler in a hung read; dropped with the
  // last owner, which is then the filler coming back from the kernel.
  std::optional<StuckRead> stuck;
};

AheadFill::AheadFill(std::filesystem::path path, std::size_t blocks, std::size_t block_bytes,
                     unsigned users, CacheUse cache, std::function<bool()> keep_going,
                     BlockSeen on_read, const std::source_location& caller)
    : shared_(std::make_shared<Shared>(std::move(path), blocks, block_bytes, users)) {
  // Whoever waits for the blocks waits on the volume.
  check_volume_call(caller);
  // The thread owns what it touches once left behind: the shared state.
  // keep_going and on_read it only calls while the users are still there.
  kept_threads().run(
      [shared = shared_, cache, keep_going = std::move(keep_going), on_read = std::move(on_read)] {
        BlockRing& ring = shared->ring;
        ring.entering_read();
        auto opened = open_to_read(shared->path);
        if (opened) {
          shared->fd.emplace(*opened);
          shared->has_status = ::fstat(shared->fd->get(), &shared->status) == 0;
        }
        if (!ring.left_read()) return;
        if (!opened) return ring.close(opened.error());
        fill_ring_from(shared->fd->get(), ring, cache, keep_going, on_read);
      });
}

AheadFill::~AheadFill() {
  finish();
  // The last owner closes the file, and closing a file on FUSE asks its
  // daemon: a card that hangs just then must hold no thread anybody waits for.
  try {
    kept_threads().run([shared = std::move(shared_)] {});
  } catch (const std::exception&) {
    // Closed here then.
  }
}

BlockRing& AheadFill::ring() { return shared_->ring; }

void run_on_reading_thread(std::function<void()> job) { kept_threads().run(std::move(job)); }

namespace {
// Waits in steps of 100 ms; a step without news asks `stop`, then the watch
// for a verdict on the read (the one way every call on a volume is judged).
// `stop` is asked only while the filler waits in a read when it asks
// keep_going itself otherwise.
enum class StopAsked { EveryStep, InReadOnly };
template <typename Step>
AheadFill::Next wait_watching(const BlockRing& ring, const std::filesystem::path& path,
                              std::vector<std::filesystem::path>& on, VolumeWatch& watch, Step step,
                              const std::function<bool()>& stop, StopAsked asked) {
  const std::vector<std::filesystem::path> none;
  for (;;) {
    switch (step(std::chrono::milliseconds(100))) {
      case BlockRing::Wait::Block:
        return AheadFill::Next::Block;
      case BlockRing::Wait::End:
        return AheadFill::Next::End;
      case BlockRing::Wait::TimedOut:
        break;
    }
    const auto in_read = ring.in_read_for();
    if (in_read == std::chrono::steady_clock::duration::zero()) {
      if (asked == StopAsked::EveryStep && stop && stop()) return AheadFill::Next::Stopped;
      // Outside a read the filler only waits for a free block or hashes.
      watch.silent({}, none);
      continue;
    }
    if (stop && stop()) return AheadFill::Next::Stopped;
    // Named once a read is slow to come back: most files never need it.
    if (on.empty()) on.push_back(volume_of_call(path));
    if (watch.silent(on, in_read >= reader_stall_limit() ? on : none))
      return AheadFill::Next::Stalled;
  }
}
}  // namespace

AheadFill::Next AheadFill::next(unsigned user, const std::function<bool()>& stop,
                                std::span<const char>& block) {
  BlockRing& ring = shared_->ring;
  return wait_watching(
      ring, shared_->path, volume_, watch_,
      [&](std::chrono::milliseconds wait) { return ring.next_for(user, wait, block); }, stop,
      StopAsked::EveryStep);
}

AheadFill::Next AheadFill::wait_filled(std::uint64_t bytes, const std::function<bool()>& stop,
                                       std::uint64_t& filled) {
  BlockRing& ring = shared_->ring;
  return wait_watching(
      ring, shared_->path, volume_, watch_,
      [&](std::chrono::milliseconds wait) { return ring.wait_filled(bytes, wait, filled); }, stop,
      StopAsked::InReadOnly);
}

bool AheadFill::finish(std::chrono::milliseconds grace) {
  if (finished_) return left_behind_;
  finished_ = true;
  shared_->ring.give_up();
  left_behind_ = shared_->ring.wait_closed_or_leave(grace);
  if (left_behind_) shared_->stuck.emplace(shared_->path);
  return left_behind_;
}

int AheadFill::fd() const {
  return finished_ && !left_behind_ && shared_->fd ? shared_->fd->get() : -1;
}

const struct stat* AheadFill::status() const {
  return finished_ && !left_behind_ && shared_->has_status ? &shared_->status : nullptr;
}

std::expected<void, FingerprintFailure> read_whole_file_ahead(
    const std::filesystem::path& path, CacheUse cache, const BlockSeen& on_block,
    const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& keep_going,
    const std::source_location& caller) {
  // One block, read and looked at in turn by the filler as a plain loop
  // would: nobody else reads it, and one small block stays in the cache.
  AheadFill fill(path, 1, kHotBlockBytes, 0, cache, keep_going, on_block, caller);
  const auto stop = [&] { return keep_going && !keep_going(); };
  std::uint64_t next_report = kFingerprintProgressBytes, filled = 0;
  AheadFill::Next next;
  while ((next = fill.wait_filled(next_report, stop, filled)) == AheadFill::Next::Block) {
    for (; next_report <= filled; next_report += kFingerprintProgressBytes) {
      if (progress) progress(next_report);
    }
  }
  const bool left_behind =
      fill.finish(next == AheadFill::Next::Stopped ? kStopReadGrace : std::chrono::milliseconds(0));
  const FingerprintFailure not_answering{FingerprintFailure::Kind::Unreadable,
                                         std::string(kNotAnswering)};
  // The user's stop comes first: a read it left waiting blames no volume
  // (the read is still held as stuck while it waits).
  if (next == AheadFill::Next::Stopped)
    return std::unexpected(FingerprintFailure{FingerprintFailure::Kind::Stopped, {}});
  if (next == AheadFill::Next::Stalled || left_behind) return std::unexpected(not_answering);
  if (auto failure = fill.ring().failure()) return std::unexpected(std::move(*failure));
  return {};
}

std::expected<std::uint64_t, FingerprintFailure> content_fingerprint_ahead(
    const std::filesystem::path& path, CacheUse cache,
    const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& keep_going,
    const std::source_location& caller) {
  Xxh64State state;
  const auto read = read_whole_file_ahead(
      path, cache,
      [&](std::span<const char> block) { xxh64_update(state, block.data(), block.size()); },
      progress, keep_going, caller);
  if (!read) return std::unexpected(read.error());
  return xxh64_finish(state);
}

}  // namespace corvak::scan
