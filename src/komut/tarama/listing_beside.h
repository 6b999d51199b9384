#pragma once
// The library's listing on several read connections at once: one statement
// gives the listed ids in their order, and the rows' text is written in
// chunks of those ids side by side, each on its own connection and thread,
// then joined in order. The text is byte for byte what the listing gives on
// one connection.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/listing.h"
#include "db/read_connections.h"
#include "db/sqlite.h"
#include "lib/app_state.h"

namespace corvak::komut {

// Read connections that all see one committed state of the catalogue: they
// are leased and their read transactions begun while the catalogue lock is
// held outside a transaction, so no write of ours falls between them. The
// transactions end when this goes.
class ListingSnapshot {
 public:
  ListingSnapshot() = default;
  ListingSnapshot(ListingSnapshot&&) = default;
  ListingSnapshot& operator=(ListingSnapshot&&) = delete;
  ~ListingSnapshot();

  // Up to `count` connections; none for a catalogue in memory, inside a
  // transaction, a poisoned lock, or when the lock is not had within a short
  // wait (a writer holding it would hold up the list: the caller then reads
  // alone, as before).
  static ListingSnapshot take(lib::AppState& state, std::size_t count);

  std::size_t size() const { return begun_.size(); }
  db::Connection& operator[](std::size_t i) { return *begun_[i]; }

 private:
  // Under the catalogue lock.
  void begin();
  std::vector<db::ReadConnections::Lease> leases_;
  std::vector<db::Connection*> begun_;
};

// The listing on the snapshot's connections: the order and the folder rows
// from the first, then the rows in up to size() chunks of at least
// `least_chunk` ids, their JSON array appended to `text`. Gives the listed
// ids in order. Needs at least one connection.
db::SqlResult<std::vector<std::int64_t>> list_text_beside(ListingSnapshot& snapshot,
                                                          const db::ListingRequest& request,
                                                          std::size_t least_chunk,
                                                          std::vector<std::uint8_t>& text);

// How many rows a chunk has at least in the command: below this a thread
// costs more than it saves.
inline constexpr std::size_t kListingLeastChunk = 4096;
// Connections the command asks for.
inline constexpr std::size_t kListingReaders = 4;

}  // namespace corvak::komut
