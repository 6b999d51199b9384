/*
 * Runs the duplicate-hash pass over the catalogue and lets a file that gets a content identity
 * take over the results of an identical one. The pass is given two hooks: one refuses writes once
 * the catalogue generation has moved on, the other calls inherit_from_twin with the written
 * result. That function picks one twin, copies its rows inside a savepoint, and then announces
 * changed vectors and refreshes the search rows. The whole step counts as a running catalogue pass
 * until it returns.
 */
#include "onbellek/content_fingerprints.h"

#include <vector>

#include "app/app_state.h"
#include "db/change_notification.h"
#include "db/connection_access.h"
#include "db/content_identity.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "onbellek/catalogue_pass.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::onbellek {
namespace {

// Twins with results first: one analysed copy is worth more than an older
// copy that was never analysed.
constexpr std::string_view kTwinQuery = R"sql(
SELECT f2.id FROM files f JOIN files f2 ON f2.content_id = f.content_id
WHERE f.id = ?1 AND f.content_id IS NOT NULL AND f2.id <> f.id AND f2.deleted_at IS NULL
ORDER BY (EXISTS (SELECT 1 FROM moments m WHERE m.file_id = f2.id)
          OR EXISTS (SELECT 1 FROM embeddings e WHERE e.file_id = f2.id)) DESC, f2.id
LIMIT 1)sql";

// The choice is made by kind, not by row: a file with a single transcript row keeps just that one,
// while a kind it lacks comes over with all the twin's rows.
constexpr std::string_view kCopyMoments = R"sql(
INSERT INTO moments (file_id, start_ms, end_ms, kind, text, vec, source, model)
SELECT ?1, start_ms, end_ms, kind, text, vec, source, model FROM moments
WHERE file_id = ?2 AND kind NOT IN (SELECT kind FROM moments WHERE file_id = ?1))sql";

// Looks at the file's own transcript rows, so it has to run after the evidence rows are copied;
// before that, a model that only the twin had would not be found.
constexpr std::string_view kCopyRawTranscripts = R"sql(
INSERT OR IGNORE INTO ham_desifre (file_id, model, bolutler)
SELECT ?1, model, bolutler FROM ham_desifre
WHERE file_id = ?2 AND model IN (SELECT model FROM moments
                                 WHERE file_id = ?1 AND kind = 'transcript'
                                   AND model IS NOT NULL))sql";

// Vectors go by whole models, so the file never ends up with a mix of its own and the twin's
// vectors under one model name.
constexpr std::string_view kCopyVectors = R"sql(
INSERT INTO embeddings (file_id, start_ms, model, dim, vec)
SELECT ?1, start_ms, model, dim, vec FROM embeddings
WHERE file_id = ?2 AND model NOT IN (SELECT model FROM embeddings WHERE file_id = ?1))sql";

constexpr std::string_view kCopyVisualRecords = R"sql(
INSERT OR IGNORE INTO gorsel_cozumu (file_id, surum, yontem, istenen_kare, kodlanan_kare,
                                     benzer_kare, hatali_kare, yazildi)
SELECT ?1, surum, yontem, istenen_kare, kodlanan_kare, benzer_kare, hatali_kare, yazildi
FROM gorsel_cozumu WHERE file_id = ?2)sql";

db::SqlResult<std::int64_t> twin_of(db::Connection& db, std::int64_t file_id) {
  auto stmt = db.prepare(kTwinQuery);
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id));
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->column_int64(0) : 0;
}

// Steps 3 to 6 of the unit; the caller rolls back on failure.
db::SqlResult<InheritedRows> copy_results(db::Connection& db, std::int64_t file_id,
                                          std::int64_t twin) {
  InheritedRows rows{.twin = twin};
  CORVAK_TRY(db.execute(kCopyMoments, file_id, twin));
  // The change count belongs to the last statement only, so it is read before the next one runs.
  rows.moments = db.changes();
  CORVAK_TRY(db.execute(kCopyRawTranscripts, file_id, twin));
  CORVAK_TRY(db.execute(kCopyVectors, file_id, twin));
  rows.embeddings = db.changes();
  if (rows.embeddings > 0) {
    CORVAK_TRY(db::delete_sense_rows(db, file_id));
    CORVAK_TRY(db.execute(kCopyVisualRecords, file_id, twin));
  }
  return rows;
}

}  // namespace

std::expected<InheritedRows, std::string> inherit_from_twin(db::Connection& db,
                                                            std::int64_t file_id) {
  auto twin = twin_of(db, file_id);
  if (!twin) return std::unexpected(twin.error().message);
  if (*twin == 0) return InheritedRows{};
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  auto rows = copy_results(db, file_id, *twin);
  // A failure halfway, say in the vectors after the evidence rows went in, takes back all the
  // copied rows together.
  if (!rows) {
    db::rollback_savepoint(db);
    return std::unexpected(rows.error().message);
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  // New vectors change what the file looks like to every vector reader.
  if (rows->embeddings > 0) db::record_changed_file_ids({file_id});
  // The savepoint is already released here, so a failed refresh is reported without taking the
  // copied rows back.
  if (rows->moments > 0) {
    const std::int64_t ids[] = {file_id};
    if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed)
      return std::unexpected(refreshed.error().message);
  }
  return *rows;
}

std::expected<std::uint64_t, std::string> update_content_fingerprints(
    const app::App*, app::AppState& state, scan::PictureMeasures measures) {
  CataloguePassScope counted(state);
  // Read once, before the pass starts, and compared at each call of the hook: a pass begun at
  // generation 4 is refused as soon as the state says 5.
  const std::uint64_t generation = state.catalogue_generation.load(std::memory_order_acquire);
  scan::DedupeWriteHooks hooks;
  // Results computed for a catalogue that has since been replaced belong to no row of this one.
  hooks.may_write = [&state, generation] {
    return state.catalogue_generation.load(std::memory_order_acquire) == generation;
  };
  // Without a content identity no twin can match, so the lookup is spared. A failed inheritance is
  // only logged; the file's own fingerprint stays written.
  hooks.after_write = [](db::Connection& db, const scan::HashResult& result) {
    if (!result.content_id) return;
    if (auto inherited = inherit_from_twin(db, result.file_id); !inherited)
      write_log_line(kLogWarning, fill_in("ikizden devralma başarısız (klip {}): {}",
                                          result.file_id, inherited.error()));
  };
  auto outcome = scan::run_duplicate_hash_pass(db::guarded_access(state.catalogue),
                                               std::move(measures), std::nullopt, std::move(hooks));
  if (!outcome) return std::unexpected(outcome.error());
  // Files that gave no fingerprint are logged and do not turn the pass into a failure.
  if (outcome->nothing_computed > 0)
    write_log_line(kLogWarning,
                   fill_in("{} klibin parmak izi çıkarılamadı", outcome->nothing_computed));
  return outcome->written;
}

}  // namespace corvak::onbellek
