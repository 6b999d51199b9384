#pragma once
// The process-wide frame-vector cache: every stored frame vector of the
// current visual model for the files in the library, in memory, so that
// visual search scores them without reading `embeddings` each time.
//
// This is the plain form: a full load whenever the changed-files generation
// or the visual model moved since the last load, and no clip means yet.
//
//   auto guard = visual::lock_frame_vector_cache(db);
//   if (!guard) skip = guard.error();           // a visual skip code
//   else for (const search::FrameRow& r : guard->rows()) ...
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "search/score_cut.h"

namespace corvak::visual {

// Failure codes, as the search reports them for its visual channel.
inline constexpr std::uint8_t kCacheUnreadable = 2;  // the vectors could not be read
inline constexpr std::uint8_t kCacheBusy = 3;        // the cache lock was poisoned

struct FrameVectorCache;

// The held cache lock with read access to its rows; released when dropped.
class FrameVectorGuard {
 public:
  FrameVectorGuard(std::unique_lock<std::mutex> lock, const FrameVectorCache& cache, bool warm)
      : lock_(std::move(lock)), cache_(&cache), warm_(warm) {}
  std::span<const search::FrameRow> rows() const;
  std::size_t count() const { return rows().size(); }
  // True when the refresh found nothing to load.
  bool warm() const { return warm_; }

 private:
  std::unique_lock<std::mutex> lock_;
  const FrameVectorCache* cache_;
  bool warm_;
};

// Refreshes the cache when stale and answers it locked, or a failure code.
std::expected<FrameVectorGuard, std::uint8_t> lock_frame_vector_cache(db::Connection& db);

using ClipMeans = std::unordered_map<std::int64_t, std::vector<float>>;
// Each clip's mean frame direction, shared and read-only; nothing when the
// frame vectors cannot be used (always so far: no means are kept yet).
std::shared_ptr<const ClipMeans> clip_mean_vectors(db::Connection& db);

// Tests: forget what is loaded, and poison or heal the lock.
void drop_frame_vector_cache();
void poison_frame_vector_cache_for_tests(bool poisoned);

}  // namespace corvak::visual
