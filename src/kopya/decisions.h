#pragma once
// The catalogue organisation's decision, collection, note and title
// primitives as the copy rejection uses them, and its one multi-decision
// writer, with the undo rows they leave in `eylemler`.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "katalog/annotations.h"
#include "katalog/collections.h"
#include "katalog/decisions.h"
#include "katalog/undo_log.h"
#include "olcum/decision_measure.h"

namespace corvak::kopya {

using Ids = std::vector<std::int64_t>;
template <typename T>
using Sql = db::SqlResult<T>;

using UndoRow = katalog::UndoRecord;
using katalog::collection_memberships;
using katalog::current_ratings;
using katalog::file_state_flags;
using katalog::id_list_text;
using katalog::insert_decision;
using katalog::read_notes_by_ids;
using katalog::read_titles_by_ids;
using katalog::set_collection_item;
using katalog::set_file_note;
using katalog::set_states_in_savepoint;
using olcum::record_state_decision;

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

}  // namespace corvak::kopya
