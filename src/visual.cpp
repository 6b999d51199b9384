/*
 * Holds the frame vectors of one model in memory and hands them out together with the lock that
 * protects them. A request reuses the rows while both the model id and the changed-files
 * generation match those of the last load, and otherwise reads them all from the database again.
 */
#include "visual.h"

#include <limits>
#include <optional>
#include <string>

#include "db/change_notification.h"
#include "makine/candidates.h"
#include "metin_vektor.h"

namespace corvak::visual {

struct FrameVectorCache {
  std::string model;  // empty: nothing loaded
  std::vector<search::FrameRow> rows;
  std::uint64_t generation = 0;
  // Set only by the test hook; while it is true every request is answered with kCacheBusy.
  bool poisoned = false;
};

namespace {

constexpr std::string_view kFrameVectorsSql =
    "SELECT e.file_id, e.start_ms, e.vec FROM embeddings e\n"
    "           JOIN files f ON f.id = e.file_id\n"
    "          WHERE e.model = ?1 AND f.deleted_at IS NULL";

std::mutex g_mutex;
FrameVectorCache g_cache;

// The whole load: unreadable rows are skipped, an error while stepping
// ends the list with the rows read so far.
db::SqlResult<std::vector<search::FrameRow>> load_rows(db::Connection& db,
                                                       const std::string& model) {
  auto stmt = db.prepare(kFrameVectorsSql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, model); !bound) return std::unexpected(bound.error());
  std::vector<search::FrameRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) return rows;
    if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_INTEGER) continue;
    auto vector = metin_vektor::blob_to_vector(*stmt, 2);
    if (!vector) continue;
    rows.push_back({std::move(*vector), stmt->column_int64(0), stmt->column_int64(1)});
  }
}

}  // namespace

// The span points into the shared cache, so it must not be used after the guard that holds the
// lock is gone.
std::span<const search::FrameRow> FrameVectorGuard::rows() const { return cache_->rows; }

std::expected<FrameVectorGuard, std::uint8_t> lock_frame_vector_cache(db::Connection& db) {
  std::unique_lock lock(g_mutex);
  if (g_cache.poisoned) return std::unexpected(kCacheBusy);
  const std::string& model = makine::visual_model_id();
  // Read before the load: a change that lands during it leaves the older number in the cache, and
  // the next request loads again.
  const std::uint64_t generation = db::changed_files_generation();
  if (!g_cache.model.empty() && g_cache.model == model && g_cache.generation == generation)
    return FrameVectorGuard(std::move(lock), g_cache, true);
  // An empty model marks the cache as unloaded, so after a failed load the next request tries
  // again instead of finding stale rows.
  g_cache.model.clear();
  g_cache.rows.clear();
  auto rows = load_rows(db, model);
  if (!rows) return std::unexpected(kCacheUnreadable);
  g_cache.rows = std::move(*rows);
  g_cache.model = model;
  g_cache.generation = generation;
  return FrameVectorGuard(std::move(lock), g_cache, false);
}

std::shared_ptr<const ClipMeans> clip_mean_vectors(db::Connection&) { return nullptr; }

// Leaves `poisoned` as it is; the empty model alone forces the next request to load.
void drop_frame_vector_cache() {
  std::lock_guard lock(g_mutex);
  g_cache.model.clear();
  g_cache.rows.clear();
  g_cache.generation = 0;
}

void poison_frame_vector_cache_for_tests(bool poisoned) {
  std::lock_guard lock(g_mutex);
  g_cache.poisoned = poisoned;
}

}  // namespace corvak::visual
