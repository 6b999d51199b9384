#pragma once
// The search's own read-only connection beside the catalogue's, on the same
// file: the search works out which clips pass its conditions, filter keys
// and scope there while the catalogue's connection runs the full-text
// statements (WAL lets the two read side by side).
//
// Given the catalogue's read connections, it also lends some of them to the
// search for its full-text statements, which then run side by side.
//
// It also keeps the last search's sieve of the library: a search with the
// same conditions, keys and scope takes it while nothing was committed.
// Used only while the catalogue lock is held, like the catalogue's
// connection itself:
//
//   auto db = state.catalogue.lock();
//   search_catalogue(**db, ...,
//                    state.search_reader.for_search(**db, state.catalogue_generation.load()));
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/read_connections.h"
#include "db/sqlite.h"
#include "search/suzgec.h"

namespace corvak::search {

class SearchReader {
 public:
  // `lent`: the catalogue's read connections, which outlive this reader;
  // without them the search runs its full-text statements on the
  // catalogue's connection alone.
  explicit SearchReader(db::ReadConnections* lent = nullptr) : lent_(lent) {}

  // This reader, ready for one search over `catalogue`, whose generation (raised
  // on every swap of the catalogue) is `generation`. Opened on the
  // catalogue's file when first asked, and opened again once the generation
  // moved or another file took the path (a restore or reset swapped the
  // catalogue): a connection to the old file is never handed out. Null for a
  // catalogue in memory, one inside a transaction (the reader would not see
  // its writes yet) or a file that does not open read-only.
  SearchReader* for_search(db::Connection& catalogue, std::uint64_t generation);

  // The catalogue is about to be swapped (the caller holds its lock): the
  // connection closes now, so nothing keeps the old file, its -wal or its
  // -shm open while they are replaced or removed.
  void close();

  // Only after for_search gave this reader.
  db::Connection& connection() { return *reader_; }
  // Up to `count` read connections for this search, on the file and
  // generation for_search checked; none without the catalogue's read
  // connections. Only after for_search gave this reader, while the caller
  // still holds the catalogue lock.
  std::vector<db::ReadConnections::Lease> lend(db::Connection& catalogue, std::size_t count);
  // The last search's sieve of the library, for the next search.
  KeptLibrarySieve& kept_sieve() { return kept_; }

 private:
  db::ReadConnections* lent_;
  std::optional<db::Connection> reader_;
  KeptLibrarySieve kept_;
  std::string file_;
  std::uint64_t generation_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace corvak::search
