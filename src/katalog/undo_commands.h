#pragma once
// The page's undo: what the next undo reverts, the newest group, the history
// of live groups, every group down to a chosen one, and one chosen group when
// no later action touched its items. A group whose undo fails is closed so
// the next undo moves on.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "katalog/undo_engine.h"

namespace corvak::katalog {

struct UndoGroupSummary {
  std::int64_t grup = 0;
  std::string tur;                   // of the group's first live row
  std::int64_t adet = 0;             // live rows of that kind
  std::optional<std::string> deger;  // their common sonraki (NULL as ""), none when they differ
  bool operator==(const UndoGroupSummary&) const = default;
};

struct UndoToResult {
  std::int64_t adim = 0;
  Ids ids;  // ascending, no repeats
  std::int64_t atlanan = 0;
  std::int64_t basarisiz = 0;
  std::int64_t copte = 0;
  bool operator==(const UndoToResult&) const = default;
};
nlohmann::ordered_json to_json(const UndoToResult& result);

db::SqlResult<std::optional<std::int64_t>> newest_live_undo_group(db::Connection& db);
// Marks the group's live rows undone; whether any row changed.
db::SqlResult<bool> close_undo_group(db::Connection& db, std::int64_t grup, std::int64_t now);
// One row of the history query: grup, tur, count, deger.
db::SqlResult<UndoGroupSummary> read_undo_history_row(const db::Statement& row);
// Whether a newer live group touches a clip, collection, list or batch of the group.
db::SqlResult<bool> undo_group_superseded(db::Connection& db, std::int64_t grup);

// None when nothing is live, also on a database error.
std::optional<UndoGroupSummary> undo_peek(db::Connection& db);
std::expected<std::optional<UndoResult>, std::string> undo_last(db::Connection& db,
                                                                std::int64_t now);
std::expected<std::vector<UndoGroupSummary>, std::string> undo_history(db::Connection& db,
                                                                       std::int64_t limit,
                                                                       std::int64_t offset);
std::expected<UndoToResult, std::string> undo_to(db::Connection& db, std::int64_t grup,
                                                 std::int64_t now);
std::expected<std::optional<UndoResult>, std::string> undo_chosen_group(db::Connection& db,
                                                                        std::int64_t grup,
                                                                        std::int64_t now);
std::expected<bool, std::string> undo_group_live(db::Connection& db, std::int64_t grup);

}  // namespace corvak::katalog
