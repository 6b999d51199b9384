/*
 * Keeps frame vectors in one process-wide cache behind a mutex and brings it up to date each time
 * it is locked. Locking stamps the use, refreshes against the changed-files generation and hands
 * back a guard that keeps the mutex held while rows are read. The per-clip means are built from
 * those rows under a second lock, which is taken first. The idle release empties both caches, and
 * the next lock then loads in full.
 */
#include "sense/frame_vector_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_set>

#include "db/change_notification.h"
#include "makine/candidates.h"
#include "makine/machine_clock.h"
#include "metin_vektor.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "sense/sense_axes.h"

namespace corvak::sense {

std::atomic<std::uint64_t> frame_vectors_last_use{0};

namespace {

constexpr std::string_view kFullLoadSql =
    "SELECT e.file_id, e.start_ms, e.vec FROM embeddings e\n"
    "           JOIN files f ON f.id = e.file_id\n"
    "          WHERE e.model = ?1 AND f.deleted_at IS NULL";
constexpr std::string_view kPerFileSql =
    "SELECT e.file_id, e.start_ms, e.vec FROM embeddings e\n"
    "           JOIN files f ON f.id = e.file_id\n"
    "          WHERE e.model = ? AND f.deleted_at IS NULL\n"
    "            AND e.file_id IN (";

std::mutex g_frame_mutex;
FrameVectorCache g_frames;
// Atomic because the guard's destructor, the lock function and the test hook all touch it, the
// last one without the mutex.
std::atomic<bool> g_frames_poisoned{false};

// `means` is valid only for the model and generation beside it. Because it is shared, a caller can
// go on reading its map after this entry is replaced or reset.
struct MeanCache {
  std::string model;
  std::uint64_t generation = 0;
  std::shared_ptr<const ClipMeans> means;
};
Guarded<MeanCache>& mean_cache() {
  static Guarded<MeanCache> cache;
  return cache;
}

// Row rules of both loaders: unreadable rows and malformed blobs are
// skipped; an error while stepping ends the list with what was read.
std::vector<FrameVectorEntry> read_rows(db::Statement& stmt) {
  std::vector<FrameVectorEntry> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more || !*more) return rows;
    if (stmt.column_type(0) != SQLITE_INTEGER || stmt.column_type(1) != SQLITE_INTEGER) continue;
    auto vector = metin_vektor::blob_to_vector(stmt, 2);
    if (!vector) continue;
    rows.push_back({std::move(*vector), stmt.column_int64(0), stmt.column_int64(1)});
  }
}

std::expected<bool, std::uint8_t> full_load(FrameVectorCache& cache, db::Connection& db,
                                            const std::string& model) {
  // Read first: a change landing during the query leaves the cache behind,
  // so the next call refreshes again.
  const std::uint64_t g0 = db::changed_files_generation();
  cache.entries.clear();
  cache.entries.shrink_to_fit();
  // Set before the query can fail: an error below leaves an empty cache that the next refresh
  // reloads, not one that passes for current.
  cache.generation = kNothingLoaded;
  auto stmt = db.prepare(kFullLoadSql);
  if (!stmt) return std::unexpected(kCacheUnreadable);
  if (!stmt->bind(1, model)) return std::unexpected(kCacheUnreadable);
  cache.entries = read_rows(*stmt);
  cache.model = model;
  cache.generation = g0;
  return false;
}

}  // namespace

FrameVectorGuard::FrameVectorGuard(std::unique_lock<std::mutex> lock, const FrameVectorCache& cache,
                                   bool warm)
    : lock_(std::move(lock)),
      cache_(&cache),
      warm_(warm),
      exceptions_(std::uncaught_exceptions()) {}

FrameVectorGuard::~FrameVectorGuard() {
  // A moved-from guard no longer owns the lock and so cannot poison. Comparing with the count
  // taken at construction ignores exceptions that were already unwinding when the guard was made.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_frames_poisoned = true;
}

void touch_frame_vectors() { frame_vectors_last_use = makine::wall_ms() / 1000; }

std::expected<std::vector<FrameVectorEntry>, std::uint8_t> load_frame_vectors_for_files(
    db::Connection& db, const std::string& model, std::span<const std::int64_t> file_ids) {
  if (file_ids.empty()) return std::vector<FrameVectorEntry>{};
  std::string sql(kPerFileSql);
  for (std::size_t i = 0; i < file_ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(kCacheUnreadable);
  if (sqlite3_bind_parameter_count(stmt->handle()) != static_cast<int>(1 + file_ids.size()))
    return std::unexpected(kCacheUnreadable);
  if (!stmt->bind(1, model)) return std::unexpected(kCacheUnreadable);
  // Parameter 1 is the model, so file_ids[0] binds to parameter 2.
  for (std::size_t i = 0; i < file_ids.size(); ++i)
    if (!stmt->bind(static_cast<int>(i + 2), file_ids[i])) return std::unexpected(kCacheUnreadable);
  return read_rows(*stmt);
}

std::expected<bool, std::uint8_t> refresh_frame_vector_cache(FrameVectorCache& cache,
                                                             db::Connection& db,
                                                             const std::string& model) {
  const std::uint64_t g = db::changed_files_generation();
  // A new or released cache has an empty model and generation 0, which could match an empty model
  // name at generation 0; the emptiness test keeps that from counting as warm.
  if (cache.generation == g && cache.model == model && !model.empty()) return true;
  if (cache.model == model && !model.empty() && cache.generation != kNothingLoaded) {
    // Nothing answered means the log lost track (poisoned, emptied past us).
    if (auto changed = db::changed_file_ids_since(cache.generation)) {
      // Read before anything is erased, so a failure leaves the old entries and generation in
      // place and the next call asks for the same changes again.
      auto loaded = load_frame_vectors_for_files(db, model, changed->ids);
      if (!loaded) return std::unexpected(loaded.error());
      const std::unordered_set<std::int64_t> reread(changed->ids.begin(), changed->ids.end());
      // Every entry of a changed file goes, then its current rows are appended. A deleted file
      // gets no rows back and so disappears; a re-read file moves to the end, so callers can't
      // rely on the order of entries.
      std::erase_if(cache.entries,
                    [&](const FrameVectorEntry& e) { return reread.contains(e.file_id); });
      cache.entries.insert(cache.entries.end(), std::make_move_iterator(loaded->begin()),
                           std::make_move_iterator(loaded->end()));
      cache.generation = changed->generation;
      return false;
    }
  }
  return full_load(cache, db, model);
}

std::expected<FrameVectorGuard, std::uint8_t> lock_frame_vector_cache(db::Connection& db,
                                                                      const std::string& model) {
  std::unique_lock lock(g_frame_mutex);
  touch_frame_vectors();
  if (g_frames_poisoned) return std::unexpected(kCacheBusy);
  auto warm = refresh_frame_vector_cache(g_frames, db, model);
  if (!warm) return std::unexpected(warm.error());
  // The lock moves into the guard, so the rows stay unchanged until the caller drops it. The error
  // returns above release the lock at once.
  return FrameVectorGuard(std::move(lock), g_frames, *warm);
}

std::expected<FrameVectorGuard, std::uint8_t> lock_frame_vector_cache(db::Connection& db) {
  return lock_frame_vector_cache(db, makine::visual_model_id());
}

// Sums the vectors per file and then normalises. Dividing by the number of frames isn't needed,
// since scaling the sum to unit length would cancel it.
ClipMeans mean_vectors_of(std::span<const FrameVectorEntry> entries) {
  ClipMeans sums;
  for (const FrameVectorEntry& e : entries) {
    auto [at, fresh] = sums.try_emplace(e.file_id, std::vector<float>(e.vector.size(), 0.0f));
    std::vector<float>& sum = at->second;
    if (sum.empty() || e.vector.size() != sum.size()) continue;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += e.vector[i];
  }
  for (auto& [id, sum] : sums) normalize_unless_tiny(sum);
  return sums;
}

std::shared_ptr<const ClipMeans> clip_mean_vectors(db::Connection& db) {
  // Taken before the vectors are read: if a change lands in between, the means are stored under
  // the older number and the next call builds them again.
  const std::uint64_t g = db::changed_files_generation();
  auto cache = mean_cache().lock();
  if (!cache) return nullptr;
  const std::string& model = makine::visual_model_id();
  if ((*cache)->means && (*cache)->model == model && (*cache)->generation == g) {
    // A hit here never reaches the frame cache, so the use is stamped by hand; otherwise the
    // monitor could free both caches while the means are in demand.
    touch_frame_vectors();
    return (*cache)->means;
  }
  std::shared_ptr<const ClipMeans> means;
  {
    auto frames = lock_frame_vector_cache(db, model);
    if (!frames) return nullptr;
    // Computed while `frames` is held, because rows() is a view into the shared cache.
    means = std::make_shared<const ClipMeans>(mean_vectors_of(frames->rows()));
  }
  (*cache)->model = model;
  (*cache)->generation = g;
  (*cache)->means = means;
  return means;
}

void release_idle_frame_vectors(std::uint64_t now_seconds) {
  const std::uint64_t last = frame_vectors_last_use.load();
  // With a last use at 1000, second 1599 releases nothing and 1600 does. The `now_seconds < last`
  // test catches a clock set back, where the unsigned subtraction would wrap to a huge idle time.
  if (last == 0 || now_seconds < last || now_seconds - last < kFrameVectorIdleSeconds) return;
  {
    std::unique_lock lock(g_frame_mutex, std::try_to_lock);
    if (!lock.owns_lock() || g_frames_poisoned) return;  // the stamp stays: a later run tries again
    if (!g_frames.entries.empty()) {
      g_frames.entries.clear();
      g_frames.entries.shrink_to_fit();
      g_frames.model.clear();
      g_frames.generation = 0;
      write_log_line("bilgi", "arama vektörleri boşta, bellekten bırakıldı");
    }
  }
  // Done after the frame lock's scope has closed, since the mean cache comes before the frame
  // cache in the lock order.
  if (auto cache = mean_cache().lock()) (*cache)->means.reset();
  frame_vectors_last_use = 0;
}

void drop_frame_vector_cache() {
  // The mean lock is released at the end of this statement, before the frame lock is taken.
  if (auto cache = mean_cache().lock()) (*cache)->means.reset();
  std::lock_guard lock(g_frame_mutex);
  g_frames = FrameVectorCache{};
  frame_vectors_last_use = 0;
}

void poison_frame_vector_cache_for_tests(bool poisoned) { g_frames_poisoned = poisoned; }

std::unique_lock<std::mutex> hold_frame_vector_cache_for_tests() {
  return std::unique_lock(g_frame_mutex);
}

}  // namespace corvak::sense
