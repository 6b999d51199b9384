#pragma once
// Reverting one group of the undo log in one unit: every live row is either
// reverted or skipped (counted) when the item it describes changed since or
// is gone, and every row read is marked undone; on any error nothing changes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "katalog/undo_log.h"

namespace corvak::katalog {

struct UndoResult {
  std::string tur;        // of the group's first live row
  Ids ids;                // clips of the live rows, those changed later left out
  std::int64_t adet = 0;  // live rows read minus skipped
  std::int64_t atlanan = 0;
  std::int64_t copte = 0;  // distinct clips of the group out of the library
  bool operator==(const UndoResult&) const = default;
};
nlohmann::ordered_json to_json(const UndoResult& result);

// None when the group has no live row (nothing is written then). The error is
// a database error's text or that of an unreadable clip-range snapshot.
std::expected<std::optional<UndoResult>, std::string> undo_group(db::Connection& db,
                                                                 std::int64_t grup,
                                                                 std::int64_t now);

}  // namespace corvak::katalog
