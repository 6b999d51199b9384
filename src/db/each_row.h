#pragma once
// Stepping a prepared statement's rows, each handed to a reader.
#include <cstdint>
#include <expected>
#include <vector>

#include "db/sqlite.h"

namespace corvak::db {

template <typename F>
SqlResult<void> each_row(Statement& stmt, F&& read) {
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    read(stmt);
  }
}

// The first column of every row, as integers (mostly ids).
inline SqlResult<std::vector<std::int64_t>> first_column_int64s(Statement& stmt) {
  std::vector<std::int64_t> values;
  if (auto read = each_row(stmt, [&](Statement& row) { values.push_back(row.column_int64(0)); });
      !read)
    return std::unexpected(std::move(read).error());
  return values;
}

}  // namespace corvak::db
