#pragma once
// The commands that the dispatcher answers itself (notes, shot lists, the
// memory-copy estimate, files to the clipboard, the drag tick, retrying given-up
// analysis).
#include <span>

#include "db/sqlite.h"
#include "komut/command_groups.h"

namespace corvak::komut {

std::span<const BuiltCommand> dispatcher_internal_commands();

// A catalogue failure answers SQLite's own text.
inline app::CommandResult sql_error(const db::SqliteError& error) {
  return std::unexpected(error.message);
}

}  // namespace corvak::komut
