#pragma once
// The catalogue's decision, collection, note and title writers as the copy
// rejection needs them, with the undo rows they leave in `eylemler`. The
// catalogue organisation owns these tables; until its writers exist, these
// keep to the least behaviour copy rejection relies on, writing the tables
// exactly as the layout has them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace corvak::kopya {

using Ids = std::vector<std::int64_t>;
template <typename T>
using Sql = db::SqlResult<T>;

// An undo row: kind, file, previous value, new value.
struct UndoRow {
  std::string tur;
  std::int64_t file_id = 0;
  std::optional<std::string> onceki, sonraki;
};

std::string id_list_text(const Ids& ids);

// Steps through every row of a prepared statement, handing each to the reader.
template <typename F>
Sql<void> step_rows(db::Statement& stmt, F&& read) {
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    read(stmt);
  }
}

// Newest state decision per file; files without one (or with a cleared one) are absent.
Sql<std::map<std::int64_t, std::string>> file_state_flags(db::Connection& db, const Ids& ids);
Sql<std::vector<std::pair<std::int64_t, std::int64_t>>> collection_memberships(db::Connection& db,
                                                                               const Ids& ids);
// Adds (or removes) the files and rebuilds their search rows; writes no undo row.
Sql<void> set_collection_item(db::Connection& db, std::int64_t collection_id, const Ids& ids,
                              bool add);
// No value clears a state. Writes no undo row.
Sql<void> insert_decision(db::Connection& db, const Ids& ids, const std::string& kind,
                          const std::optional<std::string>& value, std::int64_t now);
Sql<std::map<std::int64_t, std::string>> current_ratings(db::Connection& db, const Ids& ids);
Sql<std::map<std::int64_t, std::string>> read_notes_by_ids(db::Connection& db, const Ids& ids);
Sql<std::map<std::int64_t, std::string>> read_titles_by_ids(db::Connection& db, const Ids& ids);
Sql<void> set_file_note(db::Connection& db, const Ids& ids, const std::optional<std::string>& note);

// Writes the state decisions with their side effects (a reject leaves its
// collections and shot-list slots), then the extra rows, as one new undo
// group; released durably. Gives the group number.
Sql<std::int64_t> set_states_in_savepoint(db::Connection& db,
                                          const std::vector<std::pair<Ids, std::string>>& entries,
                                          const std::vector<UndoRow>& extra_rows, std::int64_t now);

// Counts the decision in the usage measurement (keep, maybe, reject only).
void record_state_decision(const Ids& ids, const std::string& state);

// Reverts one undo group, newest row first, and marks it undone. The
// organisation's undo replaces this; it exists so one undo of a rejection can
// be shown to bring everything back.
Sql<void> undo_group(db::Connection& db, std::int64_t grup, std::int64_t now);

}  // namespace corvak::kopya
