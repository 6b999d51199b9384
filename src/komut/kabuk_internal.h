#pragma once
// The commands that the dispatcher answers itself (notes, shot lists, the
// memory-copy estimate, files to the clipboard, the drag tick, retrying given-up
// analysis), and the hook through which the analysis machine hears a retry.
#include <functional>
#include <span>

#include "db/sqlite.h"
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> dispatcher_internal_commands();

// A catalogue failure answers SQLite's own text.
inline CommandResult sql_error(const db::SqliteError& error) { return std::unexpected(error.message); }

// Run after `cozulemeyenleri_yeniden_dene` deleted the failure counters,
// outside the catalogue lock: the analysis machine clears its channels' rest
// marks and forgets its unreachable clips, then wakes its workers. Until the
// machine registers it nothing else happens.
void set_analysis_retry_target(std::function<void()> retry);

}  // namespace corvak::lib
