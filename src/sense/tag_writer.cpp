#include "sense/tag_writer.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "db/catalogue_open.h"
#include "db/savepoint.h"
#include "makine/candidates.h"
#include "makine/gates.h"
#include "makine/models.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "search/score_cut.h"
#include "sense/clip_sense.h"
#include "sense/concept_vectors.h"
#include "sense/frame_vector_cache.h"
#include "sense/sahne.h"
#include "sense/scene_sense.h"
#include "sense/sense_axes.h"
#include "surec/programs.h"

namespace corvak::sense {
namespace {

constexpr std::string_view kCandidatesSql =
    "SELECT DISTINCT e.file_id FROM embeddings e JOIN files f ON f.id = e.file_id\n"
    "          WHERE e.model = ?1 AND f.deleted_at IS NULL\n"
    "            AND NOT EXISTS (SELECT 1 FROM sense_etiketlenen s\n"
    "                             WHERE s.file_id = e.file_id AND s.surum = ?2)";
constexpr std::string_view kAllVectorsSql =
    "SELECT DISTINCT e.file_id FROM embeddings e JOIN files f ON f.id = e.file_id\n"
    "          WHERE e.model = ?1 AND f.deleted_at IS NULL";
constexpr std::string_view kStaleSql[] = {
    "DELETE FROM sense_etiket\n"
    "          WHERE file_id NOT IN (SELECT file_id FROM sense_etiketlenen WHERE surum = ?1)",
    "DELETE FROM sense_karar_izi WHERE surum <> ?1",
    "DELETE FROM sense_etiketlenen WHERE surum <> ?1",
};
constexpr std::string_view kDeleteChipsSql = "DELETE FROM sense_etiket WHERE file_id = ?1";
constexpr std::string_view kDeleteTracesSql = "DELETE FROM sense_karar_izi WHERE file_id = ?1";
constexpr std::string_view kInsertChipSql =
    "INSERT OR IGNORE INTO sense_etiket (file_id, anahtar) VALUES (?1, ?2)";
constexpr std::string_view kInsertTraceSql =
    "INSERT OR REPLACE INTO sense_karar_izi\n"
    "                   (file_id, anahtar, oy_payi, ort_marj, puan, surum)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kMarkSql =
    "INSERT OR REPLACE INTO sense_etiketlenen (file_id, surum) VALUES (?1, ?2)";

std::mutex g_hooks_mutex;
std::function<bool()> g_gate;
std::function<void()> g_pause;

bool engine_and_model_present() {
  std::function<bool()> gate;
  {
    std::lock_guard lock(g_hooks_mutex);
    gate = g_gate;
  }
  if (gate) return gate();
  return embedder_program_path().has_value() && makine::visual_model_ready();
}

void pause_between_phases() {
  std::function<void()> pause;
  {
    std::lock_guard lock(g_hooks_mutex);
    pause = g_pause;
  }
  if (pause) pause();
}

db::SqlResult<std::vector<std::int64_t>> read_ids(db::Statement& stmt) {
  std::vector<std::int64_t> ids;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return ids;
    ids.push_back(stmt.column_int64(0));
  }
}

std::vector<std::int64_t> all_vector_files(db::Connection& db, const std::string& model) {
  auto stmt = db.prepare(kAllVectorsSql);
  if (!stmt || sqlite3_bind_parameter_count(stmt->handle()) != 1 || !stmt->bind(1, model)) return {};
  auto ids = read_ids(*stmt);
  return ids ? std::move(*ids) : std::vector<std::int64_t>{};
}

void remove_stale_results(db::Connection& db, const std::string& version) {
  for (std::string_view sql : kStaleSql) {
    if (auto done = db.execute(sql, version); !done) {
      write_log_line("uyarı", fill_in("sense eski etiketleri silinemedi: {}", done.error().message));
      return;
    }
  }
}

// One frame vector copied and brought to unit length (left as is near zero).
std::vector<float> unit_copy(const std::vector<float>& v) {
  std::vector<float> out = v;
  normalize_unless_tiny(out);
  return out;
}

// How the whole catalogue scores on each concept: the plain mean of the
// clips' means against each concept; none when no mean qualifies.
std::vector<float> concept_baselines(const ClipMeans& means, const std::vector<std::int64_t>& files,
                                     const std::vector<std::vector<float>>& concepts) {
  std::vector<double> sum;
  std::size_t count = 0;
  for (const std::int64_t id : files) {
    const auto at = means.find(id);
    if (at == means.end() || at->second.empty()) continue;
    if (count == 0) sum.assign(at->second.size(), 0.0);
    if (at->second.size() != sum.size()) continue;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += at->second[i];
    ++count;
  }
  if (count == 0) return {};
  std::vector<float> average(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i)
    average[i] = static_cast<float>(sum[i] / static_cast<double>(count));
  std::vector<float> baselines;
  baselines.reserve(concepts.size());
  for (const auto& c : concepts)
    baselines.push_back(c.size() == average.size() ? search::dot_product(average, c)
                                                   : std::numeric_limits<float>::infinity());
  return baselines;
}

db::SqlResult<void> write_results(db::Connection& db, const std::vector<ClipSenseResult>& results,
                                  const std::string& version) {
  auto delete_chips = db.prepare(kDeleteChipsSql);
  if (!delete_chips) return std::unexpected(delete_chips.error());
  auto delete_traces = db.prepare(kDeleteTracesSql);
  if (!delete_traces) return std::unexpected(delete_traces.error());
  auto insert_chip = db.prepare(kInsertChipSql);
  if (!insert_chip) return std::unexpected(insert_chip.error());
  auto insert_trace = db.prepare(kInsertTraceSql);
  if (!insert_trace) return std::unexpected(insert_trace.error());
  auto mark = db.prepare(kMarkSql);
  if (!mark) return std::unexpected(mark.error());
  auto run = [](db::Statement& stmt, auto&&... args) -> db::SqlResult<void> {
    stmt.reset();
    if (auto bound = stmt.bind_all(args...); !bound) return bound;
    return stmt.run();
  };
  auto widened = [](std::optional<float> v) -> std::optional<double> {
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
  };
  for (const ClipSenseResult& r : results) {
    if (auto done = run(*delete_chips, r.file_id); !done) return done;
    if (auto done = run(*delete_traces, r.file_id); !done) return done;
    for (const std::string& chip : r.chips)
      if (auto done = run(*insert_chip, r.file_id, chip); !done) return done;
    for (const SenseTrace& t : r.traces)
      if (auto done = run(*insert_trace, r.file_id, t.anahtar, widened(t.oy_payi),
                          static_cast<double>(t.ort_marj), widened(t.puan), version);
          !done)
        return done;
    if (auto done = run(*mark, r.file_id, version); !done) return done;
  }
  return {};
}

enum class Next { Stop, Another };

Next run_batch(Guarded<db::Connection>& catalogue) {
  if (!engine_and_model_present()) return Next::Stop;
  const std::string& model = makine::visual_model_id();
  const std::string version = sense_tagger_version();

  std::vector<std::int64_t> batch;
  std::vector<std::int64_t> all_files;
  {
    auto db = catalogue.lock();
    if (!db) return Next::Stop;
    if (!makine::plugin_enabled(**db, "visual")) return Next::Stop;
    remove_stale_results(**db, version);
    auto candidates = sense_tag_candidates(**db, model, version);
    if (candidates) {
      batch.assign(candidates->begin(),
                   candidates->begin() +
                       static_cast<std::ptrdiff_t>(std::min(candidates->size(), kSenseBatchSize)));
    }
    if (batch.empty()) return Next::Stop;
    all_files = all_vector_files(**db, model);
  }

  auto extra = db::open_catalogue_connection();
  if (!extra) return Next::Stop;

  const ConceptVectors concepts = load_concept_vectors("kavramlar", photo_prompts());
  const std::optional<ScoredSenseAxes> axes = score_sense_axes();
  const std::shared_ptr<const ClipMeans> means = clip_mean_vectors(*extra);
  if (!concepts || !axes || !means) {
    write_log_line("uyarı", fill_in("sense etiketleri: {} klip bekliyor ama kavram, tarif ya da "
                                    "ortalama vektörleri hazır değil",
                                    batch.size()));
    return Next::Stop;
  }

  const std::unordered_set<std::int64_t> in_batch(batch.begin(), batch.end());
  std::unordered_map<std::int64_t, std::vector<std::vector<float>>> frames;
  {
    auto cache = lock_frame_vector_cache(*extra, model);
    if (!cache) {
      write_log_line("uyarı", "sense etiketleri: kare vektörleri okunamadı");
      return Next::Stop;
    }
    for (const FrameVectorEntry& e : cache->rows())
      if (in_batch.contains(e.file_id)) frames[e.file_id].push_back(unit_copy(e.vector));
  }

  const auto started = std::chrono::steady_clock::now();
  const std::vector<float> baselines = concept_baselines(*means, all_files, *concepts);
  std::vector<std::string> ids;
  for (const SceneConcept& c : scene_concepts()) ids.push_back(c.kimlik);
  std::vector<ClipSenseResult> results;
  for (const std::int64_t id : batch) {
    const auto clip_frames = frames.find(id);
    if (clip_frames == frames.end()) continue;  // stays a candidate
    const auto mean = means->find(id);
    ClipSenseInputs in{id,           clip_frames->second,
                       mean == means->end() ? nullptr : &mean->second,
                       &*axes,       *concepts,
                       baselines,    ids};
    if (auto result = decide_clip_sense(in)) results.push_back(std::move(*result));
  }
  pause_between_phases();

  std::size_t kept_count = 0;
  {
    auto db = catalogue.lock();
    if (!db) return Next::Stop;
    // Clips another call tagged, or that were deleted, meanwhile are dropped.
    auto still = sense_tag_candidates(**db, model, version);
    const std::unordered_set<std::int64_t> waiting =
        still ? std::unordered_set<std::int64_t>(still->begin(), still->end())
              : std::unordered_set<std::int64_t>{};
    std::erase_if(results, [&](const ClipSenseResult& r) { return !waiting.contains(r.file_id); });
    kept_count = results.size();
    if (!results.empty()) {
      auto opened = db::open_savepoint(**db);
      db::SqlResult<void> written = opened;
      if (opened) {
        written = write_results(**db, results, version);
        if (written) written = db::release_savepoint(**db);
        else db::rollback_savepoint(**db);
      }
      if (!written) {
        write_log_line("uyarı", fill_in("sense etiketleri yazılamadı: {}", written.error().message));
        return Next::Stop;
      }
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  write_log_line("bilgi", fill_in("sense etiketleri: {} klip, {} ms", kept_count, ms));
  return batch.size() == kSenseBatchSize && kept_count > 0 ? Next::Another : Next::Stop;
}

}  // namespace

db::SqlResult<std::vector<std::int64_t>> sense_tag_candidates(db::Connection& db,
                                                              const std::string& model,
                                                              const std::string& version) {
  auto stmt = db.prepare(kCandidatesSql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (sqlite3_bind_parameter_count(stmt->handle()) != 2)
    return std::unexpected(db::SqliteError::generic("sense candidates: parameter count"));
  if (auto bound = stmt->bind_all(model, version); !bound) return std::unexpected(bound.error());
  return read_ids(*stmt);
}

void write_sense_tags(Guarded<db::Connection>& catalogue) {
  for (std::size_t batch = 0; batch < kSenseBatchLimit; ++batch)
    if (run_batch(catalogue) == Next::Stop) return;
}

void set_sense_writer_gate_for_tests(std::function<bool()> gate) {
  std::lock_guard lock(g_hooks_mutex);
  g_gate = std::move(gate);
}

void set_sense_writer_pause_for_tests(std::function<void()> pause) {
  std::lock_guard lock(g_hooks_mutex);
  g_pause = std::move(pause);
}

}  // namespace corvak::sense
