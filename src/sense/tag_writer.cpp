/*
 * Gives clips their automatic sense chips in batches, from the candidate query to the written
 * rows. A batch is chosen under the catalogue lock, scored without it on an extra connection, and
 * written under it again after a recheck, since clips may have changed in between. CallState lives
 * for one write_sense_tags call and carries pending ids and baselines from batch to batch. A clip
 * stops being a candidate through its marker row in sense_etiketlenen, which is written in the
 * same savepoint as its chips and traces.
 */
#include "sense/tag_writer.h"

#include <sqlite3.h>

#include <algorithm>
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
#include "makine/score_cut.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "sense/clip_sense.h"
#include "sense/concept_vectors.h"
#include "sense/frame_vector_cache.h"
#include "sense/sahne.h"
#include "sense/scene_sense.h"
#include "sense/sense_axes.h"
#include "surec/programs.h"

namespace corvak::sense {
namespace {

// DISTINCT because a file may have several embedding rows. The marker must carry exactly this
// version, so a clip tagged only under another one is a candidate again.
constexpr std::string_view kCandidatesSql =
    "SELECT DISTINCT e.file_id FROM embeddings e JOIN files f ON f.id = e.file_id\n"
    "          WHERE e.model = ?1 AND f.deleted_at IS NULL\n"
    "            AND NOT EXISTS (SELECT 1 FROM sense_etiketlenen s\n"
    "                             WHERE s.file_id = e.file_id AND s.surum = ?2)";
// The candidate condition for one file: the same test as kCandidatesSql,
// answered through the (model, file_id) index instead of a scan of every vector.
constexpr std::string_view kCandidateAmongSql =
    "SELECT 1 FROM embeddings e JOIN files f ON f.id = e.file_id\n"
    "          WHERE e.model = ?1 AND e.file_id = ?3 AND f.deleted_at IS NULL\n"
    "            AND NOT EXISTS (SELECT 1 FROM sense_etiketlenen s\n"
    "                             WHERE s.file_id = e.file_id AND s.surum = ?2)\n"
    "          LIMIT 1";
// Chip rows carry no version, so they are judged by their file's marker: a file not marked under
// the current version loses its chips. Traces and markers are compared by their own version
// column.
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

// The hook is copied under the mutex and called after its release, so a hook may itself set hooks
// without locking the same mutex twice.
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

// False when a statement failed (logged); the next batch tries again.
bool remove_stale_results(db::Connection& db, const std::string& version) {
  // Running these again does no harm: they match only rows that are still stale, so a retry picks
  // up whatever a failed pass left.
  for (std::string_view sql : kStaleSql) {
    if (auto done = db.execute(sql, version); !done) {
      write_log_line("uyarı",
                     fill_in("sense eski etiketleri silinemedi: {}", done.error().message));
      return false;
    }
  }
  return true;
}

// One frame vector copied and brought to unit length (left as is near zero).
std::vector<float> unit_copy(const std::vector<float>& v) {
  std::vector<float> out = v;
  normalize_unless_tiny(out);
  return out;
}

// How the whole catalogue scores on each concept: the plain mean of the
// clips' means against each concept; none when no mean qualifies. The means
// come from the frame-vector cache, which holds exactly the live files with
// vectors of the model, so its files are the all-vector set; they are taken
// in ascending id order, the order that set is read in from its index.
std::vector<float> concept_baselines(const ClipMeans& means,
                                     const std::vector<std::vector<float>>& concepts) {
  std::vector<std::int64_t> files;
  files.reserve(means.size());
  for (const auto& entry : means) files.push_back(entry.first);
  // Floating-point sums depend on the order of addition; sorting makes the baselines repeatable
  // whatever order the map iterates in.
  std::ranges::sort(files);
  std::vector<double> sum;
  std::size_t count = 0;
  for (const std::int64_t id : files) {
    const std::vector<float>& mean = means.at(id);
    if (mean.empty()) continue;
    // The first non-empty mean fixes the length and others of a different length are left out:
    // lengths 0, 4, 3, 4 give a count of 2.
    if (count == 0) sum.assign(mean.size(), 0.0);
    if (mean.size() != sum.size()) continue;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += mean[i];
    ++count;
  }
  if (count == 0) return {};
  std::vector<float> average(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i)
    average[i] = static_cast<float>(sum[i] / static_cast<double>(count));
  std::vector<float> baselines;
  baselines.reserve(concepts.size());
  // There is one baseline per concept, in the same order. A concept of another length gets
  // infinity, which no finite score exceeds, rather than being skipped and shifting the entries
  // after it.
  for (const auto& c : concepts)
    baselines.push_back(c.size() == average.size() ? makine::dot_product(average, c)
                                                   : std::numeric_limits<float>::infinity());
  return baselines;
}

// Must run inside the caller's savepoint: it returns at the first error with earlier rows already
// written, and relies on the caller to roll them back.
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
    // SQLite refuses to bind to a statement that has been stepped and not reset, and these
    // statements are reused for clip after clip.
    stmt.reset();
    if (auto bound = stmt.bind_all(args...); !bound) return bound;
    return stmt.run();
  };
  auto widened = [](std::optional<float> v) -> std::optional<double> {
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
  };
  for (const ClipSenseResult& r : results) {
    // Old rows go first, so a chip or trace that the new decision no longer contains does not
    // survive.
    if (auto done = run(*delete_chips, r.file_id); !done) return done;
    if (auto done = run(*delete_traces, r.file_id); !done) return done;
    for (const std::string& chip : r.chips)
      if (auto done = run(*insert_chip, r.file_id, chip); !done) return done;
    for (const SenseTrace& t : r.traces)
      if (auto done = run(*insert_trace, r.file_id, t.anahtar, widened(t.oy_payi),
                          static_cast<double>(t.ort_marj), widened(t.puan), version);
          !done)
        return done;
    // Written even when the clip earned no chips; without it the clip would be chosen and scored
    // again.
    if (auto done = run(*mark, r.file_id, version); !done) return done;
  }
  return {};
}

enum class Next { Stop, Another };

// What one call carries from batch to batch. The whole candidate list is read
// once and batches are taken from it, each id checked again under the lock;
// only when it runs dry is the full query run again, which brings back clips
// that became candidates meanwhile or stayed unreadable.
struct CallState {
  std::string model;
  std::string version;
  std::string cleaned_for;  // the version stale rows were last removed for
  std::vector<std::int64_t> pending;
  // Position of the first pending id not yet taken. When it equals the size the list is used up,
  // which is also the starting state and triggers the first full query.
  std::size_t next = 0;
  // Baselines depend only on the means and the concepts, which stay the
  // same shared maps while the catalogue does not change.
  std::shared_ptr<const ClipMeans> baseline_means;
  ConceptVectors baseline_concepts;
  std::vector<float> baselines;
};

// Up to kSenseBatchSize ids that are candidates now; a failure counts as none.
std::vector<std::int64_t> choose_batch(db::Connection& db, CallState& call) {
  std::vector<std::int64_t> batch;
  std::unordered_set<std::int64_t> taken;
  bool queried = false;
  // The full query runs at most once per batch. Example: 120 ids are left and 110 are still
  // candidates, so 390 places remain and the list is read anew. The 110 are not marked yet and
  // turn up in it again, which is why taken filters them out.
  while (batch.size() < kSenseBatchSize) {
    if (call.next == call.pending.size()) {
      if (queried) break;
      auto all = sense_tag_candidates(db, call.model, call.version);
      if (!all) return {};
      call.pending = std::move(*all);
      call.next = 0;
      queried = true;
    }
    const std::size_t room = kSenseBatchSize - batch.size();
    const std::size_t end = std::min(call.pending.size(), call.next + room);
    std::vector<std::int64_t> slice;
    for (std::size_t i = call.next; i < end; ++i)
      if (!taken.contains(call.pending[i])) slice.push_back(call.pending[i]);
    call.next = end;
    // Ids from a query made in this call need no second check, because the caller holds the
    // catalogue lock throughout.
    if (!queried) {  // read in an earlier batch: tagged or deleted since?
      auto still = sense_tag_candidates_among(db, call.model, call.version, slice);
      if (!still) return {};
      slice = std::move(*still);
    }
    for (const std::int64_t id : slice) {
      taken.insert(id);
      batch.push_back(id);
    }
  }
  return batch;
}

Next run_batch(Guarded<db::Connection>& catalogue, CallState& call) {
  if (!engine_and_model_present()) return Next::Stop;
  const std::string& model = makine::visual_model_id();
  const std::string version = sense_tagger_version();
  // Pending ids were candidates for the old model and version only, so a change during the call
  // discards them and forces a new query.
  if (model != call.model || version != call.version) {
    call.model = model;
    call.version = version;
    call.pending.clear();
    call.next = 0;
  }

  std::vector<std::int64_t> batch;
  {
    auto db = catalogue.lock();
    if (!db) return Next::Stop;
    if (!makine::plugin_enabled(**db, "visual")) return Next::Stop;
    // Within one call only this writer's own rows appear, all of this
    // version; stale ones need removing once per version.
    if (call.cleaned_for != version && remove_stale_results(**db, version))
      call.cleaned_for = version;
    // Reached even if the clean-up failed: candidates are judged by the marker of the exact
    // version, so leftover rows hide no clip.
    batch = choose_batch(**db, call);
    if (batch.empty()) return Next::Stop;
  }

  // Opened after the catalogue lock is released, so slow loading and scoring do not block the main
  // connection's users.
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
    // The cache lock lasts only for this block. Frames are copied out, so scoring needs neither
    // the lock nor the cache's own vectors.
    auto cache = lock_frame_vector_cache(*extra, model);
    if (!cache) {
      write_log_line("uyarı", "sense etiketleri: kare vektörleri okunamadı");
      return Next::Stop;
    }
    for (const FrameVectorEntry& e : cache->rows())
      if (in_batch.contains(e.file_id)) frames[e.file_id].push_back(unit_copy(e.vector));
  }

  // Started after the loads, so the logged time covers scoring, the pause, waiting for the lock
  // and writing.
  const auto started = std::chrono::steady_clock::now();
  // Compares identity, not contents. Keeping the shared pointer holds the old means alive, so a
  // new map cannot reappear at the same address and pass for them.
  if (call.baseline_means != means || call.baseline_concepts != concepts) {
    call.baselines = concept_baselines(*means, *concepts);
    call.baseline_means = means;
    call.baseline_concepts = concepts;
  }
  std::vector<std::string> ids;
  for (const SceneConcept& c : scene_concepts()) ids.push_back(c.kimlik);
  std::vector<ClipSenseResult> results;
  for (const std::int64_t id : batch) {
    const auto clip_frames = frames.find(id);
    if (clip_frames == frames.end()) continue;  // stays a candidate
    const auto mean = means->find(id);
    ClipSenseInputs in{id,     clip_frames->second, mean == means->end() ? nullptr : &mean->second,
                       &*axes, *concepts,           call.baselines,
                       ids};
    // A clip without a decision gets no marker and therefore remains a candidate.
    if (auto result = decide_clip_sense(in)) results.push_back(std::move(*result));
  }
  // Called with no lock held, so a test hook can use the catalogue itself.
  pause_between_phases();

  std::size_t kept_count = 0;
  {
    auto db = catalogue.lock();
    if (!db) return Next::Stop;
    // Clips another call tagged, or that were deleted, meanwhile are dropped.
    std::vector<std::int64_t> scored;
    scored.reserve(results.size());
    for (const ClipSenseResult& r : results) scored.push_back(r.file_id);
    // A failed recheck counts as nobody waiting: all results are dropped, nothing is written and
    // the call ends.
    auto still = sense_tag_candidates_among(**db, model, version, scored);
    const std::unordered_set<std::int64_t> waiting =
        still ? std::unordered_set<std::int64_t>(still->begin(), still->end())
              : std::unordered_set<std::int64_t>{};
    std::erase_if(results, [&](const ClipSenseResult& r) { return !waiting.contains(r.file_id); });
    kept_count = results.size();
    if (!results.empty()) {
      // One savepoint covers the whole batch, so a failing clip also undoes those written before
      // it. The result starts as that of opening, which sends a failure there through the same log
      // and stop below.
      auto opened = db::open_savepoint(**db);
      db::SqlResult<void> written = opened;
      if (opened) {
        written = write_results(**db, results, version);
        if (written)
          written = db::release_savepoint(**db);
        else
          db::rollback_savepoint(**db);
      }
      if (!written) {
        write_log_line("uyarı",
                       fill_in("sense etiketleri yazılamadı: {}", written.error().message));
        return Next::Stop;
      }
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  write_log_line("bilgi", fill_in("sense etiketleri: {} klip, {} ms", kept_count, ms));
  // A batch below 500 means that the fresh list ran dry. A full batch with nothing kept stops too,
  // otherwise clips without readable frames would return from the query again and again: 500
  // chosen and 3 kept goes on, 500 and 0 stops.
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
  CORVAK_TRY(stmt->bind_all(model, version));
  return read_ids(*stmt);
}

db::SqlResult<std::vector<std::int64_t>> sense_tag_candidates_among(
    db::Connection& db, const std::string& model, const std::string& version,
    std::span<const std::int64_t> file_ids) {
  std::vector<std::int64_t> kept;
  if (file_ids.empty()) return kept;
  auto stmt = db.prepare(kCandidateAmongSql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  // A reset keeps the bindings: only the file changes from one look-up to the next.
  CORVAK_TRY(stmt->bind_all(model, version));
  for (const std::int64_t id : file_ids) {
    stmt->reset();
    // Parameter 3 is the file; model and version keep positions 1 and 2 as in the full query.
    CORVAK_TRY(stmt->bind(3, id));
    auto found = stmt->step();
    if (!found) return std::unexpected(std::move(found).error());
    if (*found) kept.push_back(id);
  }
  return kept;
}

void write_sense_tags(Guarded<db::Connection>& catalogue) {
  CallState call;
  // Bounds one call to 1000 batches of 500, at most 500,000 clips; what is left waits for a later
  // call, which starts with a fresh state.
  for (std::size_t batch = 0; batch < kSenseBatchLimit; ++batch)
    if (run_batch(catalogue, call) == Next::Stop) return;
}

// An empty function brings back the real check. A batch that has already copied the earlier gate
// still uses that copy.
void set_sense_writer_gate_for_tests(std::function<bool()> gate) {
  std::lock_guard lock(g_hooks_mutex);
  g_gate = std::move(gate);
}

void set_sense_writer_pause_for_tests(std::function<void()> pause) {
  std::lock_guard lock(g_hooks_mutex);
  g_pause = std::move(pause);
}

}  // namespace corvak::sense
