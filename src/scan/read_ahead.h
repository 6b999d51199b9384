#pragma once
// Reading a file front to back on a thread of its own, a few large blocks
// ahead of whoever uses the bytes: the medium never waits for the write, and
// the write never waits for the medium, as long as the ring has a free block.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "platform/volume_call.h"
#include "scan/content_fingerprint.h"

namespace corvak::scan {

// A ring of page-aligned blocks between one filling thread and a fixed number
// of users, each of which sees every block in order. A block is filled again
// only once every user has released it. With no users the filler only looks
// at each block itself (on_read) and refills the ring without waiting; the
// other side then waits for byte counts and the end (wait_filled).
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

  // The filler around each call that waits on the medium. left_read is false
  // when the users left the filler behind meanwhile: it must then touch
  // nothing of theirs (their callbacks, their memory) and just end.
  void entering_read();
  bool left_read();
  // A user's wait for its next block, given up after `wait`.
  enum class Wait { Block, End, TimedOut };
  Wait next_for(unsigned user, std::chrono::milliseconds wait, std::span<const char>& block);
  // Without users: waits until `bytes` have been filled (Block), the ring is
  // closed short of them (End) or `wait` has passed; `filled` is the count.
  Wait wait_filled(std::uint64_t bytes, std::chrono::milliseconds wait, std::uint64_t& filled);
  // How long the filler has been in its current read; zero outside reads.
  std::chrono::steady_clock::duration in_read_for() const;
  // Once the users gave up: waits up to `grace` for the filler to close the
  // ring. True when it is still in a read then; it is left behind in it.
  bool wait_closed_or_leave(std::chrono::milliseconds grace);

 private:
  std::uint64_t slowest_locked() const;

  const std::size_t blocks_, block_bytes_;
  char* memory_ = nullptr;
  std::vector<std::size_t> lengths_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t filled_count_ = 0, filled_bytes_ = 0;
  // What a user-less waiter waits for: the filler wakes it only then.
  std::uint64_t wanted_bytes_ = 0;
  std::vector<std::uint64_t> released_;
  bool closed_ = false, given_up_ = false;
  std::optional<FingerprintFailure> failure_;
  bool in_read_ = false, left_behind_ = false;
  std::chrono::steady_clock::time_point read_since_;
};

// Fills `ring` from `fd` until the end of the file, a failed read, a user
// giving up, or keep_going answering false (asked before every block).
// Uncached drops each block's pages once read, so a second read of the same
// file comes from the medium again. `on_read` sees each block on the filling
// thread before any user does, while its bytes are still in this core's cache.
using BlockSeen = std::function<void(std::span<const char>)>;
void fill_ring_from(int fd, BlockRing& ring, CacheUse cache,
                    const std::function<bool()>& keep_going, const BlockSeen& on_read = {});

// Why a reading ended early when its medium stopped answering.
inline constexpr std::string_view kNotAnswering = "yanıt vermiyor";

// A file read into a ring on a reading thread (the open included; the thread
// is kept for the next file once done), whose users never wait on the medium
// itself: a read on a volume found silent (another call's verdict), or that
// makes no progress for the stall limit (reader_stall_limit()), or still
// waiting when a user stops, is left behind in the kernel with the ring, the
// file and the thread, and the volume counts as not answering until that
// read comes back.
// keep_going and on_read are only called while the users are still there.
class AheadFill {
 public:
  // Throws std::bad_alloc or std::system_error when the ring or the thread
  // cannot be made.
  AheadFill(std::filesystem::path path, std::size_t blocks, std::size_t block_bytes, unsigned users,
            CacheUse cache, std::function<bool()> keep_going, BlockSeen on_read = {},
            const std::source_location& caller = std::source_location::current());
  ~AheadFill();
  AheadFill(const AheadFill&) = delete;
  AheadFill& operator=(const AheadFill&) = delete;

  BlockRing& ring();
  enum class Next { Block, End, Stopped, Stalled };
  // The user's next block; Stopped once `stop` says so, Stalled when the
  // filler's read is on a volume found silent.
  Next next(unsigned user, const std::function<bool()>& stop, std::span<const char>& block);
  // Without users: Block once `bytes` are filled (`filled` their count), else
  // as next. Between blocks the filler asks keep_going itself, so `stop` is
  // asked only while the filler waits in a read.
  Next wait_filled(std::uint64_t bytes, const std::function<bool()>& stop, std::uint64_t& filled);
  // Ends the filling: the filler is told to stop and joined, or, when it is
  // still in a read `grace` after that read began (at once for one already
  // waiting that long), left behind (then true). Idempotent.
  bool finish(std::chrono::milliseconds grace = std::chrono::milliseconds(0));
  // The open file and its status once the filler has opened it and ended;
  // -1 / none otherwise.
  int fd() const;
  const struct stat* status() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  // The mount the reads wait on (named once needed) and the verdict on them.
  std::vector<std::filesystem::path> volume_;
  // One read that long without news is no answer: no fresh look excuses it.
  VolumeWatch watch_{VolumeWait::Kind::within};
  bool finished_ = false, left_behind_ = false;
};

// Runs `job` on one of the reading threads kept for AheadFill (one waiting
// for work, else a new one): for a whole-file read beside another that would
// otherwise start a thread per file. Throws std::system_error when no thread
// is waiting and none can be made.
void run_on_reading_thread(std::function<void()> job);

// How long a read in progress at a stop may have waited before it counts as
// hung: the grace every call on a volume gets.
inline constexpr std::chrono::milliseconds kStopReadGrace = kStopGrace;

// Blocks of the whole-file reading below: small enough that a block just
// read is still in the reading core's own cache when on_block looks at it.
inline constexpr std::size_t kHotBlockBytes = 256 << 10;

// As read_whole_file, the reading running on a thread of its own that hands
// each block to on_block there, right after reading it, while its bytes are
// hot in that core's cache; this thread reports progress (after every 64 MiB)
// and watches the medium. keep_going is asked on the reading thread before
// every block, and here while that thread waits in a read, so it must be safe
// to call from both. A medium that stops answering (see AheadFill) ends it as
// Unreadable with the reason kNotAnswering; on_block is never called after
// this returns.
std::expected<void, FingerprintFailure> read_whole_file_ahead(
    const std::filesystem::path& path, CacheUse cache, const BlockSeen& on_block,
    const std::function<void(std::uint64_t bytes_read)>& progress,
    const std::function<bool()>& keep_going,
    const std::source_location& caller = std::source_location::current());

// content_fingerprint_or_failure, reading through read_whole_file_ahead.
std::expected<std::uint64_t, FingerprintFailure> content_fingerprint_ahead(
    const std::filesystem::path& path, CacheUse cache,
    const std::function<void(std::uint64_t bytes_read)>& progress,
    const std::function<bool()>& keep_going,
    const std::source_location& caller = std::source_location::current());

}  // namespace corvak::scan
