/*
 * Applies several state decisions and records them as one undo group, all inside one savepoint.
 */
#include "kopya/decisions.h"

#include "db/savepoint.h"

namespace corvak::kopya {

// Each entry gives its ids one state, and the undo rows of all entries are gathered, followed by
// `extra_rows`, so a single undo covers the whole set. If a decision or the writing of the group
// fails, the savepoint is rolled back and no entry stays half applied. Entries without ids are
// skipped.
Sql<std::int64_t> set_states_in_savepoint(db::Connection& db,
                                          const std::vector<std::pair<Ids, std::string>>& entries,
                                          const std::vector<UndoRow>& extra_rows,
                                          std::int64_t now) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error());
  auto fail = [&](db::SqliteError error) -> Sql<std::int64_t> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  std::vector<UndoRow> rows;
  for (const auto& [ids, state] : entries) {
    if (ids.empty()) continue;
    auto decided = katalog::apply_state_decision(db, ids, state, now);
    if (!decided) return fail(db::SqliteError::generic(std::move(decided).error()));
    rows.insert(rows.end(), decided->begin(), decided->end());
  }
  rows.insert(rows.end(), extra_rows.begin(), extra_rows.end());
  auto grup = katalog::write_undo_group(db, rows, now);
  if (!grup) return fail(grup.error());
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error());
  return grup;
}

}  // namespace corvak::kopya
