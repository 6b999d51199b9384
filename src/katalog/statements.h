#pragma once
// Small statement helpers the organisation's writers share: stepping rows,
// one prepared statement run per id, and work inside its own savepoint.
#include <cstdint>
#include <expected>
#include <string>

#include "db/each_row.h"
#include "db/savepoint.h"
#include "db/sqlite.h"

namespace corvak::katalog {

// Hands every row of the statement to the reader.
using db::each_row;

// Runs a prepared statement again with ?1 bound to the id.
inline db::SqlResult<void> run_with_id(db::Statement& stmt, std::int64_t id) {
  stmt.reset();
  if (auto bound = stmt.bind(1, id); !bound) return bound;
  return stmt.run();
}

// The work inside "SAVEPOINT corvak_islem": released when it succeeds, rolled
// back (and its error returned) when it fails.
template <typename F>
db::SqlResult<void> in_savepoint(db::Connection& db, F&& work) {
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  if (db::SqlResult<void> done = work(); !done) {
    db::rollback_savepoint(db);
    return done;
  }
  return db::release_savepoint(db);
}

// A user's edit: the work inside "SAVEPOINT corvak_islem", closed with the
// durable release; any failure rolls the whole edit back and is answered
// with the error's text.
template <typename F>
std::expected<void, std::string> durable_edit(db::Connection& db, F&& work) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  if (db::SqlResult<void> done = work(); !done) {
    db::rollback_savepoint(db);
    return std::unexpected(done.error().message);
  }
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error().message);
  return {};
}

}  // namespace corvak::katalog
