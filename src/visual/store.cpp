/*
 * Writes frame vectors and their pass record for one clip, and copies both to the live clips with
 * the same content. Vectors are checked before the database is touched; then the old rows, the
 * sense rows, the new rows, the refresh request and the pass record change inside one savepoint,
 * so a failure on the way undoes them together. Changed file ids are recorded only after the
 * savepoint has been released. The copy to twins reads what is stored for the source, so it has to
 * come after the source's own write.
 */
#include "visual/store.h"

#include <cmath>

#include "db/change_notification.h"
#include "db/savepoint.h"
#include "makine/visual_model_client.h"
#include "metin_vektor.h"
#include "runtime/fill.h"
#include "runtime/try.h"
#include "transcribe/moment_writers.h"

namespace corvak::visual {
namespace {

constexpr std::string_view kRefreshChannel = "gorsel";

constexpr std::string_view kDeleteModelRows =
    "DELETE FROM embeddings WHERE file_id = ?1 AND model = ?2";
constexpr std::string_view kSenseDeletes[] = {
    "DELETE FROM sense_etiket WHERE file_id = ?1",
    "DELETE FROM sense_karar_izi WHERE file_id = ?1",
    "DELETE FROM sense_etiketlenen WHERE file_id = ?1",
};

// One record per file: a second pass over the same file overwrites every column, including the
// time of writing.
constexpr std::string_view kUpsertPass =
    "INSERT INTO gorsel_cozumu (file_id, surum, yontem, istenen_kare, kodlanan_kare,\n"
    "benzer_kare, hatali_kare, yazildi)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CAST(strftime('%s', 'now') AS INTEGER))\n"
    "ON CONFLICT(file_id) DO UPDATE SET\n"
    "surum = excluded.surum, yontem = excluded.yontem,\n"
    "istenen_kare = excluded.istenen_kare, kodlanan_kare = excluded.kodlanan_kare,\n"
    "benzer_kare = excluded.benzer_kare, hatali_kare = excluded.hatali_kare,\n"
    "yazildi = excluded.yazildi";

// A clip without a content_id has no twins, since NULL equals nothing in SQL. Deleted clips and
// the source itself are left out.
constexpr std::string_view kTwins =
    "SELECT f2.id FROM files f2\n"
    "JOIN files f ON f.id = ?1\n"
    "WHERE f2.content_id IS NOT NULL\n"
    "AND f2.content_id = f.content_id\n"
    "AND f2.id <> f.id\n"
    "AND f2.deleted_at IS NULL";

constexpr std::string_view kCopyRows =
    "INSERT INTO embeddings (file_id, start_ms, model, dim, vec)\n"
    "SELECT ?1, start_ms, model, dim, vec\n"
    "FROM embeddings WHERE file_id = ?2 AND model = ?3";

// `yazildi` is copied too, so a twin carries the time of the source's pass and not the time of the
// copy.
constexpr std::string_view kCopyPass =
    "INSERT INTO gorsel_cozumu (file_id, surum, yontem, istenen_kare, kodlanan_kare,\n"
    "benzer_kare, hatali_kare, yazildi)\n"
    "SELECT ?1, surum, yontem, istenen_kare, kodlanan_kare, benzer_kare,\n"
    "hatali_kare, yazildi\n"
    "FROM gorsel_cozumu WHERE file_id = ?2";

db::SqlResult<void> clear_sense_rows(db::Connection& db, std::int64_t file_id) {
  for (std::string_view sql : kSenseDeletes)
    if (auto done = db.execute(sql, file_id); !done) return done;
  return {};
}

db::SqlResult<void> insert_rows(db::Connection& db, std::int64_t file_id, std::string_view model,
                                const std::vector<FrameVector>& vectors) {
  auto insert = db.prepare(
      "INSERT INTO embeddings (file_id, start_ms, model, dim, vec)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return std::unexpected(insert.error());
  for (const FrameVector& v : vectors) {
    // One prepared statement serves all vectors, and SQLite refuses new bindings on a statement
    // that has been stepped until it is reset.
    insert->reset();
    if (auto b = insert->bind_all(file_id, v.start_ms, model, v.values.size()); !b) return b;
    // bind_all has filled parameters 1 to 4; the blob is the fifth.
    if (auto b = insert->bind_blob(5, metin_vektor::vector_to_blob(v.values)); !b) return b;
    if (auto r = insert->run(); !r) return r;
  }
  return {};
}

// Runs `body` inside the shared savepoint: undone whole on any failure.
template <typename Body>
db::SqlResult<void> in_savepoint(db::Connection& db, Body body) {
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  if (auto done = body(); !done) {
    db::rollback_savepoint(db);
    return done;
  }
  return db::release_savepoint(db);
}

}  // namespace

std::string VectorProblem::text() const {
  switch (kind) {
    case Kind::Empty:
      return "boş vektör";
    case Kind::NotFinite:
      return "sonlu olmayan eleman";
    case Kind::Size:
      return fill_in("boyut {}, beklenen {}", found, expected);
    case Kind::ZeroNorm:
      return "sıfır norm";
  }
  return {};
}

std::string failure_text(const StoreFailure& failure) {
  if (const auto* problem = std::get_if<VectorProblem>(&failure)) return problem->text();
  return std::get<db::SqliteError>(failure).message;
}

std::expected<void, VectorProblem> check_frame_vectors(std::string_view model,
                                                       const std::vector<FrameVector>& vectors) {
  if (vectors.empty()) return {};
  // Every later vector must match: for another model the first one sets the size.
  const std::size_t expected =
      makine::is_visual_model_name(model) ? 768 : vectors.front().values.size();
  using Kind = VectorProblem::Kind;
  for (const FrameVector& v : vectors) {
    if (v.values.empty()) return std::unexpected(VectorProblem{Kind::Empty});
    // Summed in double so that large floats do not overflow: 1e30 squared is beyond float but fits
    // here.
    double sum = 0;
    for (float x : v.values) {
      if (!std::isfinite(x)) return std::unexpected(VectorProblem{Kind::NotFinite});
      sum += static_cast<double>(x) * x;
    }
    // Compared only after the values were read, so a vector that has both a NaN and the wrong size
    // is reported as NotFinite.
    if (v.values.size() != expected)
      return std::unexpected(VectorProblem{Kind::Size, v.values.size(), expected});
    const double length = std::sqrt(sum);
    // Too short to have a usable direction: 768 values of 1e-9 give a length of about 2.8e-8 and
    // are refused, although none of them is zero.
    if (!std::isfinite(length) || !(length > 1.1920928955078125e-7))
      return std::unexpected(VectorProblem{Kind::ZeroNorm});
  }
  return {};
}

std::expected<std::int64_t, StoreFailure> write_embeddings(db::Connection& db, std::int64_t file_id,
                                                           std::string_view model,
                                                           const std::vector<FrameVector>& vectors,
                                                           const ocr::VisualPassRecord& record) {
  if (vectors.empty()) return 0;
  // Done before any delete, so a single bad vector refuses the whole list and the clip keeps the
  // rows it had.
  if (auto checked = check_frame_vectors(model, vectors); !checked)
    return std::unexpected(StoreFailure(checked.error()));
  // The delete has to precede the insert: it clears the model's rows at every start_ms, including
  // times the new list no longer has. Rows of other models stay.
  auto written = in_savepoint(db, [&]() -> db::SqlResult<void> {
    if (auto d = db.execute(kDeleteModelRows, file_id, model); !d) return d;
    if (auto d = clear_sense_rows(db, file_id); !d) return d;
    if (auto i = insert_rows(db, file_id, model, vectors); !i) return i;
    const std::int64_t ids[] = {file_id};
    if (auto c = transcribe::clear_refresh_request(db, ids, kRefreshChannel); !c) return c;
    return upsert_visual_pass(db, file_id, record);
  });
  if (!written) return std::unexpected(StoreFailure(written.error()));
  db::record_changed_file_ids({file_id});
  return static_cast<std::int64_t>(vectors.size());
}

db::SqlResult<void> upsert_visual_pass(db::Connection& db, std::int64_t file_id,
                                       const ocr::VisualPassRecord& r) {
  return db.execute(kUpsertPass, file_id, r.surum, r.yontem, r.istenen_kare, r.kodlanan_kare,
                    r.benzer_kare, r.hatali_kare);
}

db::SqlResult<std::int64_t> copy_visual_to_twins(db::Connection& db, std::int64_t source_file_id,
                                                 std::string_view model) {
  // The ids are collected first, and the query goes out of scope before the savepoint opens and
  // the writes begin.
  std::vector<std::int64_t> twins;
  {
    auto query = db.prepare(kTwins);
    if (!query) return std::unexpected(query.error());
    CORVAK_TRY(query->bind_all(source_file_id));
    for (;;) {
      auto row = query->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      twins.push_back(query->column_int64(0));
    }
  }
  if (twins.empty()) return 0;
  // One savepoint spans all twins: if the third of five fails, the first two are undone as well.
  auto copied = in_savepoint(db, [&]() -> db::SqlResult<void> {
    for (std::int64_t twin : twins) {
      if (auto d = db.execute(kDeleteModelRows, twin, model); !d) return d;
      if (auto c = db.execute(kCopyRows, twin, source_file_id, model); !c) return c;
      if (auto d = clear_sense_rows(db, twin); !d) return d;
      // The copy below inserts nothing when the source has no pass record, so the twin's own
      // record must go first or it would outlive the vectors it described. The delete also keeps
      // the plain INSERT from meeting an existing row for the same file_id.
      if (auto d = db.execute("DELETE FROM gorsel_cozumu WHERE file_id = ?1", twin); !d) return d;
      if (auto c = db.execute(kCopyPass, twin, source_file_id); !c) return c;
    }
    return transcribe::clear_refresh_request(db, twins, kRefreshChannel);
  });
  if (!copied) return std::unexpected(copied.error());
  db::record_changed_file_ids(twins);
  return static_cast<std::int64_t>(twins.size());
}

}  // namespace corvak::visual
