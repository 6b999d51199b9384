/*
 * Replaces the machine-made moments of a clip, kind by kind, and leaves the user's own rows alone.
 * Each writer opens a savepoint, deletes the old machine rows, inserts the new ones and releases;
 * an error in between undoes the whole unit. For transcripts the refresh request and the search
 * rows belong to that unit, while other kinds refresh the search rows after the release and keep
 * their result if that fails. Copying to content twins reads stored rows, so it must come after
 * the source clip has been written.
 */
#include "transcribe/moment_writers.h"

#include <algorithm>
#include <utility>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "makine/generations.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::transcribe {
namespace {

constexpr std::string_view kTranscript = "transcript";
constexpr std::string_view kDeleteMachineMoments =
    "DELETE FROM moments WHERE file_id = ?1 AND kind = ?2 AND source <> ?3";
constexpr std::string_view kDeleteRawSegments = "DELETE FROM ham_desifre WHERE file_id=?1";

// Undoes the open unit and hands back the error that ended it.
template <typename T>
db::SqlResult<T> undo(db::Connection& db, db::SqliteError error) {
  // The error was taken by value, so the rollback can't change what the caller gets to see.
  db::rollback_savepoint(db);
  return std::unexpected(std::move(error));
}

// The whisper transcripts keep word confidences in vec: an empty blob there
// says "none", NULL marks the old generation.
bool marker_takes_empty_blob(std::string_view kind, std::string_view model) {
  // The prefix test also accepts tagged names such as "whisper-base:tr", so their markers aren't
  // taken for the old generation.
  return kind == kTranscript && model.size() >= 12 && model.starts_with("whisper-base");
}

struct Span {
  std::int64_t start;
  std::int64_t end;
};

// Every interval covers at least 1 ms, so a moment without length can still overlap something:
// start 500 with no end, or with end 500, gives 501.
std::int64_t interval_end(std::int64_t start, std::optional<std::int64_t> end) {
  return end ? std::max(*end, start + 1) : start + 1;
}

db::SqlResult<std::vector<Span>> user_spans(db::Connection& db, std::int64_t file_id,
                                            std::string_view kind) {
  auto stmt = db.prepare(
      "SELECT start_ms, COALESCE(end_ms, start_ms) FROM moments\n"
      "WHERE file_id = ?1 AND kind = ?2 AND source = ?3");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id, kind, kUserSource));
  std::vector<Span> spans;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::int64_t start = stmt->column_int64(0);
    // The same minimum as interval_end: a user moment at 500 without an end comes back from the
    // query as 500 to 500 and is kept as 500 to 501.
    spans.push_back({start, std::max(stmt->column_int64(1), start + 1)});
  }
  return spans;
}

// Ends are exclusive, so neighbours that only touch don't overlap. Against a user span of 1000 to
// 2000, a moment from 2000 to 3000 is free, while one starting at 1999 is not.
bool overlaps_any(const std::vector<Span>& spans, std::int64_t start, std::int64_t end) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const Span& s) { return start < s.end && end > s.start; });
}

db::SqlResult<void> insert_moment(db::Connection& db, std::int64_t file_id, std::string_view kind,
                                  std::string_view model, const MomentInput& in) {
  auto stmt = db.prepare(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, vec, source, model)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'ai', ?7)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(file_id, in.start_ms, in.end_ms, kind, in.text); !b) return b;
  // A missing vector is bound as NULL. On a transcript with text that means the old generation, so
  // current transcripts have to bring a vector.
  auto vec = in.vec ? stmt->bind_blob(6, *in.vec) : stmt->bind(6, nullptr);
  if (!vec) return vec;
  if (auto b = stmt->bind(7, model); !b) return b;
  return stmt->run();
}

// Transcripts end the unit with the refresh request gone and the search row
// rewritten inside it.
db::SqlResult<void> finish_transcript_unit(db::Connection& db, std::span<const std::int64_t> ids) {
  // Expects the caller's savepoint to be open. If clearing or refreshing fails, the caller's
  // inserts and deletes are undone as well, so the refresh request survives and the old rows come
  // back.
  if (auto cleared = clear_refresh_request(db, ids, kSpeechChannel); !cleared)
    return undo<void>(db, cleared.error());
  if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed)
    return undo<void>(db, refreshed.error());
  return db::release_savepoint(db);
}

}  // namespace

// Records that a clip was processed and gave nothing: one row from 0 to 0 with empty text takes
// the place of all earlier machine rows of this kind.
db::SqlResult<void> write_empty_result_marker(db::Connection& db, std::int64_t file_id,
                                              std::string_view kind, std::string_view model) {
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  // The raw segments go only when the marker comes from the voice-activity model. An empty result
  // from another model leaves them in place.
  if (kind == kTranscript && model == kVadModel) {
    if (auto d = db.execute(kDeleteRawSegments, file_id); !d) return undo<void>(db, d.error());
  }
  if (auto d = db.execute(kDeleteMachineMoments, file_id, kind, kUserSource); !d)
    return undo<void>(db, d.error());
  auto stmt = db.prepare(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model, vec)\n"
      "VALUES (?1, 0, 0, ?2, '', 'ai', ?3, ?4)");
  if (!stmt) return undo<void>(db, stmt.error());
  auto bound = stmt->bind_all(file_id, kind, model);
  if (bound)
    bound = marker_takes_empty_blob(kind, model) ? stmt->bind_blob(4, {}) : stmt->bind(4, nullptr);
  if (!bound) return undo<void>(db, bound.error());
  if (auto ran = stmt->run(); !ran) return undo<void>(db, ran.error());
  const std::int64_t ids[] = {file_id};
  if (kind == kTranscript) return finish_transcript_unit(db, ids);
  // Released before the search rows are touched, so a failed refresh neither removes the marker
  // nor fails the call.
  if (auto released = db::release_savepoint(db); !released) return released;
  (void)db::refresh_search_rows(db, ids);
  return {};
}

// Returns how many of the inputs were stored, which can be fewer than were given, since the user's
// moments take precedence over machine ones.
db::SqlResult<std::int64_t> replace_channel_moments(db::Connection& db, std::int64_t file_id,
                                                    std::string_view kind, std::string_view model,
                                                    std::span<const MomentInput> inputs) {
  CORVAK_TRY(db::open_savepoint(db));
  auto spans = user_spans(db, file_id, kind);
  if (!spans) return undo<std::int64_t>(db, spans.error());
  if (auto d = db.execute(kDeleteMachineMoments, file_id, kind, kUserSource); !d)
    return undo<std::int64_t>(db, d.error());
  std::int64_t inserted = 0;
  for (const MomentInput& in : inputs) {
    // Any overlap drops the whole input; it isn't trimmed. With a user span of 1000 to 2000, an
    // input from 1500 to 4000 is left out entirely.
    if (overlaps_any(*spans, in.start_ms, interval_end(in.start_ms, in.end_ms))) continue;
    if (auto done = insert_moment(db, file_id, kind, model, in); !done)
      return undo<std::int64_t>(db, done.error());
    ++inserted;
  }
  // Reached when the user's moments displaced every input, or when there were no inputs beside
  // them. The marker keeps a trace of the machine pass, but isn't counted, so the result is still
  // 0. With neither inputs nor user moments no row is written.
  if (inserted == 0 && !spans->empty()) {
    auto marker = db.prepare(
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, vec, source, model)\n"
        "VALUES (?1, 0, 0, ?2, '', ?3, 'ai', ?4)");
    if (!marker) return undo<std::int64_t>(db, marker.error());
    auto bound = marker->bind_all(file_id, kind);
    if (bound) bound = marker->bind_blob(3, {});
    if (bound) bound = marker->bind(4, model);
    if (bound) bound = marker->run();
    if (!bound) return undo<std::int64_t>(db, bound.error());
  }
  const std::int64_t ids[] = {file_id};
  if (kind == kTranscript) {
    // finish_transcript_unit undoes the unit itself when one of its steps fails, so the error is
    // only passed on here.
    CORVAK_TRY(finish_transcript_unit(db, ids));
    makine::raise_search_data_generation();
    return inserted;
  }
  CORVAK_TRY(db::release_savepoint(db));
  // Raised after the release, so a unit that failed and was undone leaves the generation as it
  // was.
  makine::raise_search_data_generation();
  // The moments are already stored at this point, so a failure here is logged and the count is
  // still returned.
  if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed) {
    write_log_line(kLogWarning, fill_in("klip {} arama dizinine eklenemedi: {}", file_id,
                                        refreshed.error().message));
  }
  return inserted;
}

// Finds the other live files with the same content id. A clip without one has no twins, as NULL
// never equals NULL in SQL.
db::SqlResult<std::vector<std::int64_t>> content_twins(db::Connection& db, std::int64_t file_id) {
  auto stmt = db.prepare(
      "SELECT f2.id FROM files f2\n"
      "JOIN files f ON f.id = ?1\n"
      "WHERE f2.content_id IS NOT NULL\n"
      "AND f2.content_id = f.content_id\n"
      "AND f2.id <> f.id\n"
      "AND f2.deleted_at IS NULL");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id));
  std::vector<std::int64_t> twins;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (auto id = stmt->column_optional_int64(0)) twins.push_back(*id);
  }
  return twins;
}

db::SqlResult<std::int64_t> copy_results_to_content_twins(db::Connection& db, std::int64_t file_id,
                                                          std::string_view kind) {
  auto twins = content_twins(db, file_id);
  if (!twins) return std::unexpected(twins.error());
  // Leaves before a savepoint is opened, so there is nothing to release.
  if (twins->empty()) return 0;
  CORVAK_TRY(db::open_savepoint(db));
  // All twins share one savepoint: if the third one fails, the copies made for the first two are
  // undone too.
  for (const std::int64_t twin : *twins) {
    if (kind == kTranscript) {
      // Deleted even when the source clip has no raw segments, so that the twin then has none
      // either and matches its source.
      if (auto d = db.execute(kDeleteRawSegments, twin); !d)
        return undo<std::int64_t>(db, d.error());
      auto copied = db.execute(
          "INSERT INTO ham_desifre (file_id, model, bolutler)\n"
          "SELECT ?1, model, bolutler FROM ham_desifre WHERE file_id=?2",
          twin, file_id);
      if (!copied) return undo<std::int64_t>(db, copied.error());
    }
    auto d =
        db.execute("DELETE FROM moments WHERE file_id = ?1 AND kind = ?2 AND source <> 'kullanici'",
                   twin, kind);
    if (!d) return undo<std::int64_t>(db, d.error());
    // Markers are copied like other machine rows, so an empty result carries over too. A row is
    // skipped when the twin has a user moment of this kind starting at the same millisecond.
    auto copied = db.execute(
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, vec, source, model)\n"
        "SELECT ?1, m.start_ms, m.end_ms, m.kind, m.text, m.vec, m.source, m.model\n"
        "FROM moments m\n"
        "WHERE m.file_id = ?2 AND m.kind = ?3 AND m.source <> 'kullanici'\n"
        "AND NOT EXISTS (SELECT 1 FROM moments k\n"
        "WHERE k.file_id = ?1 AND k.kind = ?3\n"
        "AND k.source = 'kullanici' AND k.start_ms = m.start_ms)",
        twin, file_id, kind);
    if (!copied) return undo<std::int64_t>(db, copied.error());
  }
  // The result counts twins, not copied rows.
  const auto count = static_cast<std::int64_t>(twins->size());
  if (kind == kTranscript) {
    CORVAK_TRY(finish_transcript_unit(db, *twins));
    return count;
  }
  CORVAK_TRY(db::release_savepoint(db));
  (void)db::refresh_search_rows(db, *twins);
  return count;
}

db::SqlResult<void> clear_refresh_request(db::Connection& db,
                                          std::span<const std::int64_t> file_ids,
                                          std::string_view kanal) {
  for (const std::int64_t id : file_ids) {
    // Deleting a request that doesn't exist still succeeds. An error ends the loop with earlier
    // deletions in place, unless the caller's savepoint undoes them, as finish_transcript_unit
    // does.
    auto done =
        db.execute("DELETE FROM yenileme_istegi WHERE file_id = ?1 AND kanal = ?2", id, kanal);
    if (!done) return done;
  }
  return {};
}

void log_store_failure(std::string_view context, std::int64_t file_id,
                       const db::SqliteError& error) {
  write_log_line(kLogWarning,
                 fill_in("{}: sonuç yazılamadı (klip {}): {}", context, file_id, error.message));
}

}  // namespace corvak::transcribe
