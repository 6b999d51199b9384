/*
 * Groups undecided clips by hash distance and, where mean vectors are at hand, also by similarity
 * within a time window. repeat_groups reads candidates, gate and capture times under the catalogue
 * lock, then loads the vectors over a second connection once that lock is released. Without
 * vectors it groups by hash alone; a failed candidate read ends it with an error.
 */
#include "tekrar/repeats.h"

#include <sqlite3.h>

#include <cstdlib>
#include <mutex>

#include "makine/gates.h"
#include "makine/models.h"
#include "makine/score_cut.h"
#include "surec/programs.h"
#include "visual.h"

namespace corvak::tekrar {

// A near hash is enough by itself; vectors can add pairs but not reject them. A clip without an
// entry or a capture time can match by hash only.
bool repeat_pair_test(const VisualContext& context, const RepeatCandidate& seed,
                      const RepeatCandidate& other) {
  if (dhash_is_near(context.limit, seed.dhash, other.dhash)) return true;
  if (context.entries.empty()) return false;
  const auto a = context.entries.find(seed.id);
  const auto b = context.entries.find(other.id);
  if (a == context.entries.end() || b == context.entries.end()) return false;
  if (!a->second.captured_at || !b->second.captured_at) return false;
  if (a->second.vector.size() != b->second.vector.size()) return false;
  // Exactly 900 seconds apart still passes: 1000 and 1900 do, 1000 and 1901 do not.
  if (std::llabs(*a->second.captured_at - *b->second.captured_at) > kRepeatWindowSeconds)
    return false;
  // For vectors of unit length the dot product is the cosine of their angle.
  return makine::dot_product(a->second.vector, b->second.vector) >= kRepeatSimilarity;
}

db::SqlResult<std::map<std::int64_t, std::int64_t>> load_capture_times(db::Connection& db) {
  auto stmt = db.prepare(
      "SELECT id, captured_at FROM files WHERE deleted_at IS NULL AND captured_at IS NOT NULL AND "
      "captured_at > 0");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::map<std::int64_t, std::int64_t> times;
  while (stmt->step().value_or(false)) {
    // SQLite columns can hold values of other types, and reading text as an integer would quietly
    // yield a made-up number.
    if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_INTEGER) continue;
    times[stmt->column_int64(0)] = stmt->column_int64(1);
  }
  return times;
}

std::vector<std::int64_t> repeat_cluster_helper(const std::vector<std::int64_t>& members,
                                                const std::set<std::int64_t>& ids) {
  std::vector<std::int64_t> kept;
  for (const auto id : members)
    if (ids.contains(id)) kept.push_back(id);
  return kept;
}

db::SqlResult<std::vector<std::string>> read_repeat_rows(db::Statement statement) {
  // SQLite treats unbound parameters as NULL, so without this check the query would run and return
  // misleading rows.
  if (const int declared = sqlite3_bind_parameter_count(statement.handle()); declared != 0)
    return std::unexpected(db::SqliteError::generic(
        "invalid parameter count: " + std::to_string(declared) + " declared, 0 given"));
  std::vector<std::string> out;
  while (true) {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    out.push_back(statement.column_text(0));
  }
  return out;
}

namespace {
std::mutex g_vectors_mutex;
MeanVectorSource g_vectors;
}  // namespace

void set_clip_mean_vectors(MeanVectorSource source) {
  std::scoped_lock lock(g_vectors_mutex);
  g_vectors = std::move(source);
}

std::shared_ptr<const MeanVectorTable> clip_mean_vectors(db::Connection& db) {
  MeanVectorSource source;
  {
    // The source is copied under the lock and called outside it, so a slow source blocks nobody
    // and may itself call set_clip_mean_vectors.
    std::scoped_lock lock(g_vectors_mutex);
    source = g_vectors;
  }
  return source ? source(db) : visual::clip_mean_vectors(db);
}

bool visual_evidence_available(db::Connection& db) {
  return makine::plugin_enabled(db, "visual") && embedder_program_path().has_value() &&
         makine::visual_model_ready();
}

std::expected<std::vector<RepeatGroup>, std::string> repeat_groups(const RepeatSources& sources) {
  std::vector<RepeatCandidate> candidates;
  bool visual = false;
  std::map<std::int64_t, std::int64_t> times;
  auto read = sources.with_locked([&](db::Connection& db) -> std::expected<void, std::string> {
    auto got = undecided_hashed_clips(db);
    if (!got) return std::unexpected(got.error().message);
    candidates = std::move(*got);
    visual = sources.visual_gate(db);
    // A failed read leaves the times empty: no pair then passes on vectors, but hash matches still
    // count.
    if (visual) times = load_capture_times(db).value_or(std::map<std::int64_t, std::int64_t>{});
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());

  if (visual) {
    std::shared_ptr<const MeanVectorTable> vectors;
    // If the second connection cannot be opened, vectors stays null and the hash grouping below is
    // used.
    if (auto extra = sources.open_extra()) vectors = clip_mean_vectors(*extra);
    if (vectors) {
      VisualContext context;
      for (const auto& c : candidates) {
        const auto v = vectors->find(c.id);
        if (v == vectors->end()) continue;
        VisualEntry entry{.vector = v->second, .captured_at = std::nullopt};
        if (const auto t = times.find(c.id); t != times.end()) entry.captured_at = t->second;
        context.entries.emplace(c.id, std::move(entry));
      }
      // The context keeps its default limit, kRepeatHashLimit, so both paths judge hashes alike.
      return cluster_repeats<repeat_pair_test>(candidates, context);
    }
  }
  return cluster_repeats<dhash_within>(candidates, kRepeatHashLimit);
}

}  // namespace corvak::tekrar
