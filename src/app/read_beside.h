#pragma once
// Long reads of the catalogue (counts and lists over every clip) beside its
// lock rather than under it. The read runs on one of the state's read
// connections, in a snapshot begun while the lock is held and the live
// connection is outside a transaction, so it sees what a read under the lock
// would have seen at that moment; the lock itself is held only to begin it,
// and the window's synchronous commands are not kept waiting behind a
// hundred thousand rows.
#include <expected>
#include <functional>
#include <string>

#include "db/sqlite.h"

namespace corvak::app {

struct AppState;

// `under_lock` runs first, with the live connection while the lock is held:
// what the read must learn of the live connection itself (the identity and
// change count a kept answer is known by) or write before it (a table made
// on first use); the snapshot begins after it. `read` then runs on a read
// connection after the lock is let go. Without one (a catalogue in memory,
// the live connection inside a transaction) both run on the live connection
// under the lock, as before. A poisoned lock gives its text and neither runs.
std::expected<void, std::string> read_beside_lock(
    AppState& state, const std::function<void(db::Connection& read)>& read,
    const std::function<void(db::Connection& live)>& under_lock = {});

}  // namespace corvak::app
