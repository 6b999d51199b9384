/*
 * Turns a keep, maybe or reject choice, or a rating, into new rows of the decision log and
 * collects the undo rows that describe what changed. Values from before a change are read first,
 * because the newest log row is the current value and a read after the insert would return the new
 * one. For states, apply_state_decision does the reading, inserting and clearing and hands back
 * undo rows, while its two callers own the savepoint, write the undo group and release or roll
 * back. Ratings take a shorter path through durable_edit, with no side effects on collections or
 * slots.
 */
#include "katalog/decisions.h"

#include <algorithm>
#include <iterator>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "katalog/statements.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::katalog {
namespace {

// The head must end just after an opening "IN (", since the ids and the closing parenthesis are
// appended here. Its first column has to be the id and its second the value. A repeated id matches
// its row once, so the map has one entry for it.
db::SqlResult<ValueMap> read_value_map(db::Connection& db, const Ids& ids,
                                       const std::string& head) {
  ValueMap out;
  // An empty list returns before a statement is prepared, so callers get an empty map and no
  // database work.
  if (ids.empty()) return out;
  auto stmt = db.prepare(head + id_list_text(ids) + ")");
  if (!stmt) return std::unexpected(stmt.error());
  auto done = each_row(
      *stmt, [&](db::Statement& row) { out[row.column_int64(0)] = row.column_optional_text(1); });
  if (!done) return std::unexpected(done.error());
  return out;
}

// A none state equals neither word, so clearing a state leaves collections alone, just as "keep"
// does.
bool clears_collections(const std::optional<std::string>& state) {
  return state == "maybe" || state == "reject";
}

// SQLite refuses statements with more parameters than this; longer id lists
// are read in pieces of this size, in order.
constexpr std::size_t kIdsPerQuery = 10000;

}  // namespace

std::string id_list_text(const Ids& ids) {
  std::string out;
  // Eight characters per id is only a guess at the final length; longer ids make the string grow
  // and do not change the result.
  out.reserve(ids.size() * 8);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

db::SqlResult<ValueMap> file_state_flags(db::Connection& db, const Ids& ids) {
  return read_value_map(db, ids,
                        "SELECT f.id, " + std::string(current_state_sql) +
                            "\n           FROM files f WHERE f.id IN (");
}

db::SqlResult<ValueMap> current_ratings(db::Connection& db, const Ids& ids) {
  return read_value_map(db, ids,
                        "SELECT f.id, " + std::string(current_rating_sql) +
                            "\n           FROM files f WHERE f.id IN (");
}

db::SqlResult<ValueMap> read_notes_by_ids(db::Connection& db, const Ids& ids) {
  return read_value_map(db, ids, "SELECT id, note FROM files WHERE id IN (");
}

db::SqlResult<ValueMap> read_titles_by_ids(db::Connection& db, const Ids& ids) {
  return read_value_map(db, ids, "SELECT id, title FROM files WHERE id IN (");
}

db::SqlResult<std::vector<std::pair<std::int64_t, std::int64_t>>> collection_memberships(
    db::Connection& db, const Ids& ids) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  // Each pass takes the next full piece and the last one takes the rest: 25000 ids are read as
  // 10000, 10000 and 5000. With no ids the loop does not run and the result is empty.
  for (std::size_t at = 0; at < ids.size(); at += kIdsPerQuery) {
    const std::span<const std::int64_t> piece(ids.data() + at,
                                              std::min(kIdsPerQuery, ids.size() - at));
    std::string sql = "SELECT file_id, collection_id FROM collection_items WHERE file_id IN (";
    // Three ids give "?,?,?". The bind loop below walks the same piece, so placeholders and values
    // have the same count; SQLite numbers parameters from 1, hence the added one.
    for (std::size_t i = 0; i < piece.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < piece.size(); ++i) {
      CORVAK_TRY(stmt->bind(static_cast<int>(i) + 1, piece[i]));
    }
    auto done = each_row(*stmt, [&](db::Statement& row) {
      out.emplace_back(row.column_int64(0), row.column_int64(1));
    });
    if (!done) return std::unexpected(done.error());
  }
  return out;
}

// The newest row wins when values are read, so a none value is inserted as a row too: it hides the
// older value instead of deleting it. The savepoint makes the list one unit, so a failure at the
// third id does not keep the first two.
db::SqlResult<void> insert_decision(db::Connection& db, const Ids& ids, std::string_view kind,
                                    std::optional<std::string> value, std::int64_t created_at) {
  return in_savepoint(db, [&]() -> db::SqlResult<void> {
    auto insert = db.prepare(
        "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(insert.error());
    for (const std::int64_t id : ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before the bind.
      insert->reset();
      if (auto bound = insert->bind_all(id, kind, value, created_at); !bound) return bound;
      if (auto ran = insert->run(); !ran) return ran;
    }
    return {};
  });
}

// Finds the slots of one file, empties them, then goes on to the next file. A repeated id adds no
// second move, because its slots no longer hold the file when they are looked up again.
db::SqlResult<std::vector<SlotMove>> clear_shot_list_slots_for_file(db::Connection& db,
                                                                    const Ids& ids) {
  std::vector<SlotMove> moves;
  if (ids.empty()) return moves;
  auto done = in_savepoint(db, [&]() -> db::SqlResult<void> {
    auto read = db.prepare(
        "SELECT k.id, k.liste_id, l.created_at FROM cekim_kutucuklari k JOIN cekim_listeleri l "
        "ON l.id = k.liste_id WHERE k.file_id = ?1 ORDER BY k.id");
    if (!read) return std::unexpected(read.error());
    auto empty = db.prepare("UPDATE cekim_kutucuklari SET file_id = NULL WHERE id = ?1");
    if (!empty) return std::unexpected(empty.error());
    for (const std::int64_t id : ids) {
      read->reset();
      if (auto bound = read->bind(1, id); !bound) return bound;
      // Marks where this file's moves begin in the shared list. If earlier files gave two moves,
      // this is 2 and the update loop below starts there, leaving slots already emptied alone.
      const std::size_t first = moves.size();
      auto listed = each_row(*read, [&](db::Statement& row) {
        moves.push_back(
            {row.column_int64(0), std::nullopt, id, row.column_int64(1), row.column_int64(2)});
      });
      if (!listed) return listed;
      // The updates wait until the select has been read to its end, so the rows being changed are
      // not those a running query is still walking.
      for (std::size_t m = first; m < moves.size(); ++m) {
        if (auto ran = run_with_id(*empty, *moves[m].left); !ran) return ran;
      }
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return moves;
}

// A slot is written as a reference made from its id, its list's id and that list's creation time.
// For a slot that was merely emptied, `entered` is none, so the record has an old reference and no
// new one.
UndoRecord slot_move_undo_record(const SlotMove& move) {
  auto reference = [&](const std::optional<std::int64_t>& slot) -> std::optional<std::string> {
    if (!slot) return std::nullopt;
    return slot_reference_text(*slot, move.liste_id, move.liste_created_at);
  };
  return {"kutucuk", reference(move.left), reference(move.entered), move.file_id};
}

// A failure can come after some rows were written, and nothing here undoes them. The caller must
// therefore have a savepoint open and roll it back on error.
std::expected<std::vector<UndoRecord>, std::string> apply_state_decision(
    db::Connection& db, const Ids& ids, std::optional<std::string> state, std::int64_t created_at) {
  auto text = [](const db::SqliteError& e) { return std::unexpected(e.message); };
  auto previous = file_state_flags(db, ids);
  if (!previous) return text(previous.error());
  const bool leaves_collections = clears_collections(state);
  std::vector<std::pair<std::int64_t, std::int64_t>> memberships;
  // The memberships have to be read before the delete below, or there would be nothing left to put
  // in the undo rows.
  if (leaves_collections) {
    auto read = collection_memberships(db, ids);
    if (!read) return text(read.error());
    memberships = std::move(*read);
  }
  if (auto inserted = insert_decision(db, ids, "state", state, created_at); !inserted)
    return text(inserted.error());
  // With no memberships there is nothing to delete and the searchable text has not changed, so the
  // search refresh is skipped as well.
  if (leaves_collections && !memberships.empty() && !ids.empty()) {
    auto left = in_savepoint(db, [&]() -> db::SqlResult<void> {
      auto remove = db.prepare("DELETE FROM collection_items WHERE file_id = ?1");
      if (!remove) return std::unexpected(remove.error());
      for (const std::int64_t id : ids) {
        if (auto ran = run_with_id(*remove, id); !ran) return ran;
      }
      return {};
    });
    if (!left) return text(left.error());
    // Collection names are part of the clips' searchable text.
    if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed)
      return text(refreshed.error());
  }
  std::vector<SlotMove> moves;
  // Only "reject" empties shot-list slots; a clip set to "maybe" loses its collections but stays
  // in its slots.
  if (state == "reject") {
    auto cleared = clear_shot_list_slots_for_file(db, ids);
    if (!cleared) return text(cleared.error());
    moves = std::move(*cleared);
  }

  // Undo rows go in a fixed order: states, then collections, then slots. The reserve is exact,
  // with one row per given id, per membership and per move.
  std::vector<UndoRecord> rows;
  rows.reserve(ids.size() + memberships.size() + moves.size());
  for (const std::int64_t id : ids) {
    auto before = previous->find(id);
    // An id without a `files` row is not in the map and gets none as its old value, the same as a
    // clip that had no state.
    rows.push_back({"state", before == previous->end() ? std::nullopt : before->second, state, id});
  }
  for (const auto& [file, collection] : memberships)
    rows.push_back({"collection", std::to_string(collection), "0", file});
  for (const auto& move : moves) rows.push_back(slot_move_undo_record(move));
  return rows;
}

// The decision and its undo group stand or fall together: if the undo rows cannot be written, the
// state change is rolled back too, so no change stays that cannot be undone.
std::expected<void, std::string> set_state_for_files(db::Connection& db, const Ids& ids,
                                                     const std::optional<std::string>& state,
                                                     std::int64_t created_at) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  auto rows = apply_state_decision(db, ids, state, created_at);
  if (!rows) {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(rows).error());
  }
  if (auto written = write_undo_group(db, *rows, created_at); !written) {
    write_log_line(kLogError, "set_state geri alma kaydı yazılamadı: " + written.error().message);
    db::rollback_savepoint(db);
    return std::unexpected(written.error().message);
  }
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error().message);
  return {};
}

std::expected<std::int64_t, std::string> set_states_in_savepoint(
    db::Connection& db, const std::vector<StateDecision>& decisions,
    std::vector<UndoRecord> extra_rows, std::int64_t created_at) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  // Shared exit for errors after the savepoint is open. It rolls back first, which also drops
  // decisions applied earlier in the loop.
  auto fail = [&db](std::string error) -> std::expected<std::int64_t, std::string> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  std::vector<UndoRecord> rows;
  for (const auto& [ids, state] : decisions) {
    if (ids.empty()) continue;
    // Applied one after another, so a file named twice gets the first decision's state as the old
    // value of the second.
    auto decided = apply_state_decision(db, ids, state, created_at);
    if (!decided) return fail(std::move(decided).error());
    rows.insert(rows.end(), decided->begin(), decided->end());
  }
  rows.insert(rows.end(), std::make_move_iterator(extra_rows.begin()),
              std::make_move_iterator(extra_rows.end()));
  auto grup = write_undo_group(db, rows, created_at);
  if (!grup) return fail(grup.error().message);
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error().message);
  return *grup;
}

// The old ratings are read inside the edit and before the insert, so the undo rows hold what was
// current just before this change.
std::expected<void, std::string> set_rating(db::Connection& db, const Ids& ids, std::int64_t value,
                                            std::int64_t now) {
  return durable_edit(db, [&]() -> db::SqlResult<void> {
    auto before = current_ratings(db, ids);
    if (!before) return std::unexpected(before.error());
    // A value of 4 is stored as "4", while 0 or -1 becomes none and clears the rating.
    const std::optional<std::string> rating =
        value >= 1 ? std::optional<std::string>(std::to_string(value)) : std::nullopt;
    if (auto inserted = insert_decision(db, ids, "rating", rating, now); !inserted) return inserted;
    std::vector<FileUndoValue> rows;
    rows.reserve(ids.size());
    for (const std::int64_t id : ids) {
      auto it = before->find(id);
      rows.push_back({it == before->end() ? std::nullopt : it->second, rating, id});
    }
    auto written = write_file_undo_record(db, "rating", rows, now);
    if (!written) return std::unexpected(written.error());
    return {};
  });
}

}  // namespace corvak::katalog
