/*
 * Begins a snapshot under the catalogue lock, then runs the caller's read on a leased connection
 * once that lock is released.
 */
#include "app/read_beside.h"

#include <optional>
#include <utility>

#include "app/app_state.h"
#include "db/read_connections.h"
#include "db/savepoint.h"

namespace corvak::app {

std::expected<void, std::string> read_beside_lock(
    AppState& state, const std::function<void(db::Connection& read)>& read,
    const std::function<void(db::Connection& live)>& under_lock) {
  std::optional<db::ReadConnections::Lease> reader;
  {
    auto held = state.catalogue.lock();
    if (!held) return std::unexpected(std::move(held).error());
    // First: what it writes (a table made on first use) is then in the snapshot.
    if (under_lock) under_lock(**held);
    auto leased = state.catalogue_readers.lease(
        **held, state.catalogue_generation.load(std::memory_order_acquire), 1);
    if (!leased.empty() && db::begin_read_snapshot(*leased.front()))
      reader.emplace(std::move(leased.front()));
    // Without a lease or a snapshot, the read must run inside this scope, because it uses the live
    // connection and held still has to be locked.
    if (!reader) {
      read(**held);
      return {};
    }
  }
  read(**reader);
  db::end_read_snapshot(**reader);
  return {};
}

}  // namespace corvak::app
