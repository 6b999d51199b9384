/*
 * Builds and runs the SQL that picks the clips each analysis channel still has to take. The query
 * functions join shared text fragments written against the alias f and pass the result to rows_of,
 * which binds the parameters and reads the rows. Files with the same content are twins: one twin's
 * result can serve the others, and an earlier twin that can still be tried holds later ones back.
 * channel_backlog runs the same queries and asks only whether a usable candidate is left.
 */
#include "makine/candidates.h"

#include <cstdio>
#include <unordered_set>

#include "app/app_state.h"
#include "makine/bookkeeping.h"
#include "makine/models.h"
#include "runtime/fill.h"
#include "runtime/try.h"

namespace corvak::makine {
namespace {

// Fixed words only: the clause builders refuse anything else, so .value() here
// can only fail on a programming error.
std::string failure(std::string_view channel, std::string_view alias) {
  return failure_limit_clause(channel, alias).value();
}
std::string capability(std::string_view alias) { return capability_clause(alias).value(); }

constexpr std::string_view kInLibrary = "WHERE f.deleted_at IS NULL\n";
// The newest 'state' decision counts: a 'reject' with id 4 followed by another value with id 9
// leaves the clip in. COALESCE keeps clips without a decision, since NULL <> 'reject' is not true
// and would drop them.
constexpr std::string_view kNotRejected =
    "AND COALESCE((SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' "
    "ORDER BY d.id DESC "
    "LIMIT 1), '') <> 'reject'\n";
constexpr std::string_view kOrder = "ORDER BY COALESCE(f.captured_at, f.mtime) ASC, f.id ASC";

// A twin: same content identity, not deleted; never for a file without one.
std::string twin(std::string_view alias) {
  // A file matches itself here, so callers add f2.id <> f.id for another twin or f3.id < f.id for
  // an earlier one.
  return fill_in(
      "f.content_id IS NOT NULL AND {}.content_id = f.content_id AND {}.deleted_at IS NULL", alias,
      alias);
}

// Finished means that text moments exist and no row with tam = 0 has attempts left. Once deneme
// reaches kFailureLimit, a partial row no longer keeps the clip unfinished.
std::string ocr_finished(std::string_view alias) {
  return fill_in(
      "(EXISTS (SELECT 1 FROM moments mb WHERE mb.file_id = {}.id AND mb.kind = 'ocr')\n"
      "AND NOT EXISTS (SELECT 1 FROM yazi_cozumu yb\n"
      "WHERE yb.file_id = {}.id AND yb.tam = 0\n"
      "AND yb.deneme < {}))",
      alias, alias, kFailureLimit);
}

// The SQL must select id and path, then the duration when with_duration is set; args fill ?1, ?2
// in order. A failure partway returns the error alone, not the rows read so far.
template <class... Args>
db::SqlResult<std::vector<CandidateRow>> rows_of(db::Connection& db, const std::string& sql,
                                                 bool with_duration, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(args...));
  std::vector<CandidateRow> rows;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) break;
    CandidateRow row{stmt->column_int64(0), stmt->column_text(1), std::nullopt};
    if (with_duration) row.duration_ms = stmt->column_optional_int64(2);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

const std::string& visual_model_id() {
  wait_visual_model_lock();
  // Built once, on the first call. The preprocess version is part of the id, so raising it from 3
  // to 4 stops vectors stored under "@s3" from matching, and their clips become visual candidates
  // again.
  static const std::string id = fill_in("{}@s{}", kVisualModelName, kVisualPreprocessVersion);
  return id;
}

std::string silence_threshold_sql() {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", kSilenceThresholdDb);
  return text;
}

// A clip is taken when it is not silent and neither it nor a twin has a transcript moment from a
// source other than 'kullanici'; a 'konusma' refresh request overrides that second test. With
// twins 5 and 8 only 5 is offered, but if 5 is silent or fails the failure clause, 8 takes its
// place.
db::SqlResult<std::vector<CandidateRow>> speech_candidate_sql(db::Connection& db) {
  const std::string quiet = silence_threshold_sql();
  const std::string sql =
      std::string("SELECT id, path FROM files f\n") + std::string(kInLibrary) +
      std::string(kNotRejected) + "AND (f.audio_db IS NULL OR f.audio_db > " + quiet +
      ")\n"
      "AND ((NOT EXISTS (SELECT 1 FROM moments m WHERE m.file_id = f.id AND m.kind = ?1\n"
      "AND m.source <> 'kullanici')\n"
      "AND NOT EXISTS (SELECT 1 FROM files f2 JOIN moments m2 ON m2.file_id = f2.id WHERE " +
      twin("f2") +
      "\n"
      "AND f2.id <> f.id AND m2.kind = ?1\n"
      "AND m2.source <> 'kullanici'))\n"
      "OR EXISTS (SELECT 1 FROM yenileme_istegi y WHERE y.file_id = f.id AND y.kanal = "
      "'konusma'))\n"
      "AND NOT EXISTS (SELECT 1 FROM files f3 WHERE " +
      twin("f3") +
      " AND f3.id < f.id\n"
      "AND (f3.audio_db IS NULL OR f3.audio_db > " +
      quiet + ")\nAND " + failure("konusma", "f3") +
      ")\n"
      "AND " +
      failure("konusma", "f") + "\n" + std::string(kOrder);
  return rows_of(db, sql, false, "transcript");
}

// An earlier twin holds a clip back only if it passes the capability clause as well; otherwise
// neither copy would be offered.
db::SqlResult<std::vector<CandidateRow>> visual_candidate_sql(db::Connection& db,
                                                              std::string_view model_id) {
  const std::string sql =
      std::string("SELECT f.id, f.path, f.duration_ms FROM files f\n") + std::string(kInLibrary) +
      std::string(kNotRejected) + "AND " + capability("f") +
      "\n"
      "AND ((NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.file_id = f.id AND e.model = ?1)\n"
      "AND NOT EXISTS (SELECT 1 FROM files f2 JOIN embeddings e2 ON e2.file_id = f2.id WHERE " +
      twin("f2") +
      "\n"
      "AND f2.id <> f.id AND e2.model = ?1))\n"
      "OR EXISTS (SELECT 1 FROM yenileme_istegi y WHERE y.file_id = f.id AND y.kanal = 'gorsel'))\n"
      "AND NOT EXISTS (SELECT 1 FROM files f3 WHERE " +
      twin("f3") + " AND f3.id < f.id\nAND " + capability("f3") + "\nAND " +
      failure("gorsel", "f3") +
      ")\n"
      "AND " +
      failure("gorsel", "f") + "\n" + std::string(kOrder);
  return rows_of(db, sql, true, std::string(model_id));
}

// Goes by the clip's own gorsel_cozumu rows: with pass_version 4, a clip at surum 3 is taken and
// one at surum 4 is not. An earlier twin stops holding a clip back once it has such a row itself.
// Rejected clips are not filtered out here, unlike in the other queries.
db::SqlResult<std::vector<CandidateRow>> visual_recheck_sql(db::Connection& db,
                                                            std::string_view model_id,
                                                            std::int64_t pass_version) {
  const std::string sql =
      std::string("SELECT f.id, f.path, f.duration_ms FROM files f\n") + std::string(kInLibrary) +
      "AND " + capability("f") +
      "\n"
      "AND EXISTS (SELECT 1 FROM embeddings e WHERE e.file_id = f.id AND e.model = ?1)\n"
      "AND NOT EXISTS (SELECT 1 FROM gorsel_cozumu g\nWHERE g.file_id = f.id AND g.surum >= ?2)\n"
      "AND NOT EXISTS (SELECT 1 FROM files f3 WHERE " +
      twin("f3") + " AND f3.id < f.id\nAND " + failure("gorsel", "f3") +
      "\nAND NOT EXISTS (SELECT 1 FROM gorsel_cozumu g3\nWHERE g3.file_id = f3.id AND g3.surum >= "
      "?2))\n"
      "AND " +
      failure("gorsel", "f") + "\n" + std::string(kOrder);
  return rows_of(db, sql, true, std::string(model_id), pass_version);
}

// One finished twin settles the clip, whatever its id; an unfinished earlier twin holds it back
// only while it passes the failure clause.
db::SqlResult<std::vector<CandidateRow>> unfinished_ocr_candidates(db::Connection& db) {
  const std::string sql = std::string("SELECT f.id, f.path, f.duration_ms FROM files f\n") +
                          std::string(kInLibrary) + std::string(kNotRejected) + "AND NOT " +
                          ocr_finished("f") +
                          "\n"
                          "AND NOT EXISTS (SELECT 1 FROM files f2 WHERE " +
                          twin("f2") + " AND f2.id <> f.id AND " + ocr_finished("f2") +
                          ")\n"
                          "AND NOT EXISTS (SELECT 1 FROM files f3 WHERE " +
                          twin("f3") + " AND f3.id < f.id AND " + failure("ocr", "f3") +
                          ")\n"
                          "AND " +
                          failure("ocr", "f") + "\n" + std::string(kOrder);
  return rows_of(db, sql, true);
}

// Unfinished clips come first, then finished ones with an outdated reading; each part keeps
// capture order. With kOcrVersion 2, surum 1 is outdated, and so is surum 2 when yeniden is not 0.
db::SqlResult<std::vector<CandidateRow>> ocr_candidate_sql(db::Connection& db) {
  auto unfinished = unfinished_ocr_candidates(db);
  if (!unfinished) return unfinished;
  const std::string sql = std::string("SELECT f.id, f.path, f.duration_ms FROM files f\n") +
                          std::string(kInLibrary) + std::string(kNotRejected) + "AND " +
                          ocr_finished("f") +
                          "\n"
                          "AND NOT EXISTS (SELECT 1 FROM yazi_cozumu y\nWHERE y.file_id = f.id AND "
                          "y.surum >= ?1 AND y.yeniden = 0)\n"
                          "AND NOT EXISTS (SELECT 1 FROM files f3 WHERE " +
                          twin("f3") + " AND f3.id < f.id AND " + failure("ocr", "f3") +
                          "\nAND NOT EXISTS (SELECT 1 FROM yazi_cozumu y3\nWHERE y3.file_id = "
                          "f3.id AND y3.surum >= ?1\nAND y3.yeniden = 0))\n"
                          "AND " +
                          failure("ocr", "f") + "\n" + std::string(kOrder);
  auto outdated = rows_of(db, sql, true, kOcrVersion);
  if (!outdated) return outdated;
  // The two queries run one after the other, so a clip that changes state between them can turn up
  // in both.
  std::unordered_set<std::int64_t> seen;
  for (const auto& r : *unfinished) seen.insert(r.id);
  for (auto& r : *outdated) {
    if (!seen.contains(r.id)) unfinished->push_back(std::move(r));
  }
  return unfinished;
}

// Notes about unreachable clips are not part of the SQL, so the full list is read and the ids are
// checked one by one. A channel whose remaining candidates are all noted has no backlog.
bool channel_backlog(db::Connection& db, std::string_view channel) {
  db::SqlResult<std::vector<CandidateRow>> rows = std::vector<CandidateRow>{};
  if (channel == "ocr")
    rows = ocr_candidate_sql(db);
  else if (channel == "gorsel")
    rows = visual_candidate_sql(db, visual_model_id());
  else if (channel == "konusma")
    rows = speech_candidate_sql(db);
  else
    return false;
  if (!rows) return false;
  for (const auto& r : *rows) {
    if (!is_unreachable_noted(channel, r.id)) return true;
  }
  return false;
}

bool load_channel_backlog(app::AppState& state, std::string_view channel) {
  auto db = state.catalogue.lock();
  if (!db) return false;
  return channel_backlog(**db, channel);
}

}  // namespace corvak::makine
