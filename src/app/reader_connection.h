#pragma once
// A read-only connection of its own to the file behind the state's catalogue
// connection, for long reads (counting the whole library) that should not hold
// the shared connection while the page's listing and the window's own
// commands wait for it. The file is learnt under the catalogue lock once per
// state; a catalogue in memory has no file, and its readers use the shared
// connection under the lock as before.
#include <expected>
#include <optional>
#include <string>

#include "app/command_call.h"
#include "db/sqlite.h"

namespace corvak::app {

struct AppState;

// The call's own reader connection; nothing when the state's catalogue is in
// memory or its file does not open read-only (the caller then reads under the
// lock). Errors: no state, or a poisoned lock while the file was learnt.
std::expected<std::optional<db::Connection>, std::string> open_reader_connection(
    const CommandCall& call);

}  // namespace corvak::app
