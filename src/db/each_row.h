#pragma once
// Stepping a prepared statement's rows, each handed to a reader.
#include <expected>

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

}  // namespace corvak::db
