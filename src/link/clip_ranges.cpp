/*
 * Reads and changes the marked ranges of a file, which are the `clips` rows with `is_whole_file =
 * 0`; every statement on that table here keeps to them. An edit runs in a savepoint that reads the
 * row before, changes it, reads it after and writes both states as a "scene" undo record, so the
 * change and its record stand or fall together. Requested times pass through one clamping function
 * before they are stored. Editing calls that take a file id first check that the range belongs to
 * that file.
 */
#include "link/clip_ranges.h"

#include <algorithm>
#include <array>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "dil_kaydi/unicode.h"
#include "runtime/try.h"

namespace corvak::link {
namespace {

using db::SqlResult;

// The one error for a row that isn't there, also used where a range exists but belongs to another
// file or is the whole-file row.
db::SqliteError no_row() { return db::SqliteError::generic("Query returned no rows"); }

// Text of nothing but white space becomes none, so a cleared field is stored as NULL and not as an
// empty string.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view t = dil_kaydi::unicode::trim_white(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Runs the steps inside the one savepoint: released on success, rolled back
// on the first failure, which is what the caller gets.
template <typename Work>
auto in_savepoint(db::Connection& db, Work work) -> decltype(work()) {
  CORVAK_TRY(db::open_savepoint(db));
  auto done = work();
  // The error of the failed step is returned; the result of the rollback is not looked at.
  if (!done) {
    db::rollback_savepoint(db);
    return done;
  }
  CORVAK_TRY(db::release_savepoint(db));
  return done;
}

SqlResult<std::vector<ClipRange>> select_ranges(db::Connection& db, std::int64_t file_id) {
  // The id as second sort key gives ranges with the same start a fixed order. A range without an
  // end is read as ending where it starts.
  auto stmt = db.prepare(
      "SELECT id, start_ms, COALESCE(end_ms, start_ms), title, note FROM clips "
      "WHERE file_id = ?1 AND is_whole_file = 0 ORDER BY start_ms, id");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, file_id));
  std::vector<ClipRange> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // The end of the rows is the successful way out; a file without ranges gives an empty list.
    if (!*row) return out;
    out.push_back({stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2),
                   stmt->column_optional_text(3), stmt->column_optional_text(4)});
  }
}

// An UPDATE or DELETE that matches no row is no error to SQLite, so the count has to tell. The
// statement runs as the argument, before this body, so changes() speaks of it. Writing values
// equal to the old ones still counts as one change.
SqlResult<void> exactly_one_changed(db::Connection& db, SqlResult<void> ran) {
  if (!ran) return ran;
  if (db.changes() != 1) return std::unexpected(no_row());
  return {};
}

SqlResult<void> set_range_text(db::Connection& db, std::int64_t id,
                               const std::optional<std::string>& title,
                               const std::optional<std::string>& note) {
  return exactly_one_changed(
      db, db.execute("UPDATE clips SET title = ?2, note = ?3 WHERE id = ?1 AND is_whole_file = 0",
                     id, title, note));
}

}  // namespace

// A missing title or note is written as null, so the keys are present in every object and in this
// order.
nlohmann::ordered_json to_json(const ClipRange& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["start_ms"] = r.start_ms;
  j["end_ms"] = r.end_ms;
  j["title"] = r.title ? nlohmann::ordered_json(*r.title) : nlohmann::ordered_json(nullptr);
  j["note"] = r.note ? nlohmann::ordered_json(*r.note) : nlohmann::ordered_json(nullptr);
  return j;
}

// Accepts the two ends in either order. With a duration of 4000, 5000 and 2000 give 2000 to 4000,
// and 5000 to 6000 shrinks to the empty range 4000 to 4000. Without a duration only the lower
// bound holds: -300 and 800 give 0 to 800.
std::pair<std::int64_t, std::int64_t> clamp_range(std::int64_t a, std::int64_t b,
                                                  std::optional<std::int64_t> duration_ms) {
  std::int64_t lo = std::min(a, b), hi = std::max(a, b);
  if (duration_ms) {
    // A negative duration counts as 0, because std::clamp needs its upper bound not to be below
    // the lower one.
    const std::int64_t d = std::max<std::int64_t>(*duration_ms, 0);
    return {std::clamp<std::int64_t>(lo, 0, d), std::clamp<std::int64_t>(hi, 0, d)};
  }
  return {std::max<std::int64_t>(lo, 0), std::max<std::int64_t>(hi, 0)};
}

// The full record with its file id, as the undo rows store it. An id of a whole-file row is
// answered like an unknown id.
SqlResult<AralikKaydi> read_clip_range(db::Connection& db, std::int64_t id) {
  auto stmt = db.prepare(
      "SELECT id, file_id, start_ms, COALESCE(end_ms, start_ms), title, note FROM clips "
      "WHERE id = ?1 AND is_whole_file = 0");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, id));
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(no_row());
  return AralikKaydi{stmt->column_int64(0),         stmt->column_int64(1),
                     stmt->column_int64(2),         stmt->column_int64(3),
                     stmt->column_optional_text(4), stmt->column_optional_text(5)};
}

std::string clip_range_json(const AralikKaydi& record) { return katalog::to_json_text(record); }

SqlResult<std::vector<ClipRange>> clip_ranges(db::Connection& db, std::int64_t file_id) {
  return select_ranges(db, file_id);
}

// Unlike clip_ranges, this trims title and note in the returned copies and turns blank ones into
// none; the stored rows stay as they are.
SqlResult<std::vector<ClipRange>> read_clip_ranges_of_file(db::Connection& db,
                                                           std::int64_t file_id) {
  auto ranges = select_ranges(db, file_id);
  if (!ranges) return ranges;
  for (ClipRange& r : *ranges) {
    if (r.title) r.title = trimmed_or_none(*r.title);
    if (r.note) r.note = trimmed_or_none(*r.note);
  }
  return ranges;
}

// The two sides tell the kind of change: no `before` is an added range, no `after` a removed one,
// and both present an edit. It opens no savepoint, so the callers run it inside theirs.
SqlResult<void> write_scene_undo_record(db::Connection& db, std::int64_t file_id,
                                        const std::optional<AralikKaydi>& before,
                                        const std::optional<AralikKaydi>& after, std::int64_t now) {
  auto text = [](const std::optional<AralikKaydi>& r) -> std::optional<std::string> {
    if (!r) return std::nullopt;
    return clip_range_json(*r);
  };
  const std::array rows{katalog::UndoRecord{"scene", text(before), text(after), file_id}};
  auto written = katalog::write_undo_group(db, rows, now);
  if (!written) return std::unexpected(written.error());
  return {};
}

SqlResult<std::int64_t> insert_clip_range_with_undo(db::Connection& db, std::int64_t file_id,
                                                    std::int64_t start_ms, std::int64_t end_ms,
                                                    std::int64_t now) {
  return in_savepoint(db, [&]() -> SqlResult<std::int64_t> {
    auto stmt = db.prepare("SELECT duration_ms FROM files WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    CORVAK_TRY(stmt->bind(1, file_id));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // An unknown file ends here, before anything is inserted.
    if (!*row) return std::unexpected(no_row());
    // A file whose duration is NULL passes none, so its end isn't limited.
    const auto [lo, hi] = clamp_range(start_ms, end_ms, stmt->column_optional_int64(0));
    if (auto inserted = db.execute(
            "INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file) VALUES (?1, ?2, ?3, 0)",
            file_id, lo, hi);
        !inserted)
      return std::unexpected(inserted.error());
    // Must be taken before the undo record is written, as that inserts a row of its own and would
    // change the answer.
    const std::int64_t id = db.last_insert_rowid();
    // Read back so that the record holds the stored, clamped times and not the requested ones.
    auto added = read_clip_range(db, id);
    if (!added) return std::unexpected(added.error());
    CORVAK_TRY(write_scene_undo_record(db, file_id, std::nullopt, *added, now));
    return id;
  });
}

SqlResult<void> remove_clip_range_with_undo(db::Connection& db, std::int64_t id, std::int64_t now) {
  // Kept outside the savepoint's steps, since the search refresh below needs the file id when the
  // range row is already gone.
  std::int64_t file_id = 0;
  auto removed = in_savepoint(db, [&]() -> SqlResult<void> {
    auto before = read_clip_range(db, id);
    if (!before) return std::unexpected(before.error());
    file_id = before->file_id;
    if (auto deleted = exactly_one_changed(
            db, db.execute("DELETE FROM clips WHERE id = ?1 AND is_whole_file = 0", id));
        !deleted)
      return deleted;
    return write_scene_undo_record(db, file_id, *before, std::nullopt, now);
  });
  if (!removed) return removed;
  // Comes after the release and its result is dropped, so a failed refresh doesn't turn a
  // completed removal into an error.
  const std::array ids{file_id};
  (void)db::refresh_search_rows(db, ids);
  return {};
}

// Adds a range and its text as one undo entry: the insertion writes the entry, and the text is
// then carried into it rather than recorded as a second one. Title and note are stored as given,
// without trimming.
std::expected<std::int64_t, std::string> write_clip_range_text(
    db::Connection& db, std::int64_t file_id, std::int64_t start_ms, std::int64_t end_ms,
    const std::optional<std::string>& title, const std::optional<std::string>& note,
    std::int64_t now) {
  auto id = insert_clip_range_with_undo(db, file_id, start_ms, end_ms, now);
  if (!id) return std::unexpected(id.error().message);
  if (!title && !note) return *id;
  if (auto set = set_range_text(db, *id, title, note); !set)
    return std::unexpected(set.error().message);
  auto after = read_clip_range(db, *id);
  if (!after) return std::unexpected(after.error().message);
  // The entry just written holds the range without its text. As the newest "scene" row of this
  // file it is found by MAX(id), and its after-state is replaced by the record with title and
  // note.
  if (auto carried =
          db.execute("UPDATE eylemler SET sonraki = ?1 WHERE id = (SELECT MAX(id) FROM eylemler "
                     "WHERE tur = 'scene' AND file_id = ?2)",
                     clip_range_json(*after), file_id);
      !carried)
    return std::unexpected(carried.error().message);
  return *id;
}

SqlResult<void> range_belongs_to_file(db::Connection& db, std::int64_t id, std::int64_t file_id) {
  // EXISTS yields a row in either case, with 0 or 1, so a missing range shows in the value and not
  // as an absent row.
  auto exists = db.query_int64(
      "SELECT EXISTS(SELECT 1 FROM clips WHERE id = ?1 AND file_id = ?2 AND is_whole_file = 0)", id,
      file_id);
  if (!exists) return std::unexpected(exists.error());
  if (*exists == 0) return std::unexpected(no_row());
  return {};
}

// Takes the duration from the file the range is stored under, so the caller needs just the range
// id.
SqlResult<std::pair<std::int64_t, std::int64_t>> clamp_range_to_duration(db::Connection& db,
                                                                         std::int64_t id,
                                                                         std::int64_t start_ms,
                                                                         std::int64_t end_ms) {
  auto stmt = db.prepare(
      "SELECT f.duration_ms FROM clips c JOIN files f ON f.id = c.file_id "
      "WHERE c.id = ?1 AND c.is_whole_file = 0");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, id));
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(no_row());
  return clamp_range(start_ms, end_ms, stmt->column_optional_int64(0));
}

// Clamps and stores, without savepoint or undo record; update_clip_range supplies both around it.
SqlResult<void> move_clip_range(db::Connection& db, std::int64_t id, std::int64_t start_ms,
                                std::int64_t end_ms) {
  auto clamped = clamp_range_to_duration(db, id, start_ms, end_ms);
  if (!clamped) return std::unexpected(clamped.error());
  return exactly_one_changed(
      db,
      db.execute("UPDATE clips SET start_ms = ?2, end_ms = ?3 WHERE id = ?1 AND is_whole_file = 0",
                 id, clamped->first, clamped->second));
}

SqlResult<void> update_clip_range(db::Connection& db, std::int64_t id, std::int64_t file_id,
                                  std::int64_t start_ms, std::int64_t end_ms, std::int64_t now) {
  if (auto belongs = range_belongs_to_file(db, id, file_id); !belongs) return belongs;
  auto stored = read_clip_range(db, id);
  if (!stored) return std::unexpected(stored.error());
  auto clamped = clamp_range_to_duration(db, id, start_ms, end_ms);
  if (!clamped) return std::unexpected(clamped.error());
  // Compared after clamping: with 1000 to 4000 stored in a file of 4000, a request for 1000 to
  // 9000 changes nothing, succeeds and leaves no empty step in the undo list.
  if (clamped->first == stored->start_ms && clamped->second == stored->end_ms) return {};
  return in_savepoint(db, [&]() -> SqlResult<void> {
    // Read again inside the savepoint, so the recorded state is the one this change really
    // replaces.
    auto before = read_clip_range(db, id);
    if (!before) return std::unexpected(before.error());
    if (auto moved = move_clip_range(db, id, start_ms, end_ms); !moved) return moved;
    auto after = read_clip_range(db, id);
    if (!after) return std::unexpected(after.error());
    return write_scene_undo_record(db, before->file_id, *before, *after, now);
  });
}

// Both texts are replaced together: a blank title or note clears the stored one, so a caller
// changing one must pass the other along.
SqlResult<void> update_clip_range_details(db::Connection& db, std::int64_t id, std::int64_t file_id,
                                          std::string_view title, std::string_view note,
                                          std::int64_t now) {
  if (auto belongs = range_belongs_to_file(db, id, file_id); !belongs) return belongs;
  auto stored = read_clip_range(db, id);
  if (!stored) return std::unexpected(stored.error());
  const auto new_title = trimmed_or_none(title), new_note = trimmed_or_none(note);
  // The new values are trimmed but the stored ones are compared as they are, so a stored " A " and
  // a given "A" count as a change.
  if (new_title == stored->title && new_note == stored->note) return {};
  auto changed = in_savepoint(db, [&]() -> SqlResult<void> {
    auto before = read_clip_range(db, id);
    if (!before) return std::unexpected(before.error());
    if (auto set = set_range_text(db, id, new_title, new_note); !set) return set;
    auto after = read_clip_range(db, id);
    if (!after) return std::unexpected(after.error());
    return write_scene_undo_record(db, before->file_id, *before, *after, now);
  });
  if (!changed) return changed;
  // Reached after a real change of the text; unchanged details have returned earlier without
  // touching the search rows.
  const std::array ids{stored->file_id};
  (void)db::refresh_search_rows(db, ids);
  return {};
}

SqlResult<void> delete_clip_range(db::Connection& db, std::int64_t id, std::int64_t file_id,
                                  std::int64_t now) {
  // The removal itself knows just the range id, so the check against the file has to happen here
  // first.
  if (auto belongs = range_belongs_to_file(db, id, file_id); !belongs) return belongs;
  return remove_clip_range_with_undo(db, id, now);
}

}  // namespace corvak::link
