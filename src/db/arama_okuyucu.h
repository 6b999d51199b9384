#pragma once
// The search's own read-only connection beside the catalogue's, on the same
// file: the search works out which clips pass its conditions, filter keys
// and scope there while the catalogue's connection runs the full-text
// statements (WAL lets the two read side by side).
//
// Used only while the catalogue lock is held, like the catalogue's
// connection itself:
//
//   auto db = state.catalogue.lock();
//   Connection* beside = state.search_reader.for_search(**db, state.catalogue_generation.load());
//   search_catalogue(**db, ..., beside);
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace corvak::db {

class SearchReader {
 public:
  // The connection for one search over `catalogue`, whose generation (raised
  // on every swap of the catalogue) is `generation`. Opened on the
  // catalogue's file when first asked, and opened again once the generation
  // moved or another file took the path (a restore or reset swapped the
  // catalogue): a connection to the old file is never handed out. Null for a
  // catalogue in memory, one inside a transaction (the reader would not see
  // its writes yet) or a file that does not open read-only.
  Connection* for_search(Connection& catalogue, std::uint64_t generation);

 private:
  std::optional<Connection> reader_;
  std::string file_;
  std::uint64_t generation_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace corvak::db
