#pragma once
// The process-wide frame-vector cache: every stored frame vector of the
// current visual model for the live files, in memory, so that visual search,
// similar clips, repeat groups and the sense tagger score vectors without
// reading `embeddings` each time. It follows the catalogue file by file
// through the changed-files log, loads in full when the model changes or the
// log lost track, and is released by the machine monitor after ten idle
// minutes. A second cache keeps one mean direction per clip.
//
//   auto guard = sense::lock_frame_vector_cache(db);
//   if (!guard) skip = guard.error();           // a visual skip code
//   else for (const FrameVectorEntry& r : guard->rows()) ...
//
// Lock order: the catalogue lock (when held), the mean cache, the frame
// cache, the changed-files log. The monitor only try-locks the frame cache.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "makine/score_cut.h"

namespace corvak::sense {

// One stored frame vector: file, time of the frame, the blob's floats as stored.
using FrameVectorEntry = makine::FrameRow;

// Failure codes, as the search reports them for its visual channel.
inline constexpr std::uint8_t kCacheUnreadable = 2;  // the vectors could not be read
inline constexpr std::uint8_t kCacheBusy = 3;        // the cache lock was poisoned

// Nothing valid is loaded: the next refresh loads in full.
inline constexpr std::uint64_t kNothingLoaded = ~std::uint64_t{0};
// Seconds without use after which the monitor frees the vectors.
inline constexpr std::uint64_t kFrameVectorIdleSeconds = 600;

struct FrameVectorCache {
  std::string model;  // empty at start and after a release
  std::vector<FrameVectorEntry> entries;
  std::uint64_t generation = 0;
};

// The held cache lock with read access; released when dropped. A guard
// dropped while an exception unwinds poisons the cache.
class FrameVectorGuard {
 public:
  FrameVectorGuard(std::unique_lock<std::mutex> lock, const FrameVectorCache& cache, bool warm);
  FrameVectorGuard(FrameVectorGuard&&) noexcept = default;
  ~FrameVectorGuard();
  std::span<const FrameVectorEntry> rows() const { return cache_->entries; }
  std::size_t count() const { return cache_->entries.size(); }
  std::uint64_t generation() const { return cache_->generation; }
  const std::string& model() const { return cache_->model; }
  // True when the refresh found nothing to load.
  bool warm() const { return warm_; }

 private:
  std::unique_lock<std::mutex> lock_;
  const FrameVectorCache* cache_;
  bool warm_;
  int exceptions_;
};

// Wall-clock seconds of the last use; 0: not used yet, or released.
extern std::atomic<std::uint64_t> frame_vectors_last_use;
// Stamps the last use with the machine's (injectable) wall clock.
void touch_frame_vectors();

// Takes the lock (waiting), stamps the use and refreshes for the current
// visual model (or the one given).
std::expected<FrameVectorGuard, std::uint8_t> lock_frame_vector_cache(db::Connection& db);
std::expected<FrameVectorGuard, std::uint8_t> lock_frame_vector_cache(db::Connection& db,
                                                                      const std::string& model);

// The refresh itself, on the cache the caller holds locked; true: warm.
std::expected<bool, std::uint8_t> refresh_frame_vector_cache(FrameVectorCache& cache,
                                                             db::Connection& db,
                                                             const std::string& model);

// Only the given files' rows, without the cache; an empty list reads nothing.
std::expected<std::vector<FrameVectorEntry>, std::uint8_t> load_frame_vectors_for_files(
    db::Connection& db, const std::string& model, std::span<const std::int64_t> file_ids);

using ClipMeans = std::unordered_map<std::int64_t, std::vector<float>>;
// Each clip's mean frame direction, one shared map per model and generation
// that is never changed once handed out; nothing when the frame vectors
// cannot be read or the mean cache's lock is poisoned.
std::shared_ptr<const ClipMeans> clip_mean_vectors(db::Connection& db);
// The means of the given entries (first length of each file only).
ClipMeans mean_vectors_of(std::span<const FrameVectorEntry> entries);

// The monitor's idle release, at the given wall-clock second: frees the
// vectors after 600 s without use. Never waits for a held frame cache.
void release_idle_frame_vectors(std::uint64_t now_seconds);

// Tests: forget what is loaded (both caches and the stamp), and poison or
// heal the frame cache's lock.
void drop_frame_vector_cache();
void poison_frame_vector_cache_for_tests(bool poisoned);
// Tests: holds the frame cache's lock as a user would.
std::unique_lock<std::mutex> hold_frame_vector_cache_for_tests();

}  // namespace corvak::sense
