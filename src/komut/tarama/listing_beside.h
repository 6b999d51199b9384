#pragma once
// The library's listing on several read connections at once: one statement
// gives the listed ids in their order, and the rows' text is written in
// chunks of those ids side by side, each on its own connection and thread,
// then joined in order. The text is byte for byte what the listing gives on
// one connection.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "app/app_state.h"
#include "app/command_call.h"
#include "db/read_connections.h"
#include "db/sqlite.h"
#include "search/listing.h"

namespace corvak::komut::tarama {

// Read connections that all see one committed state of the catalogue, each
// inside a read transaction that ends when this goes.
class ListingSnapshot {
 public:
  ListingSnapshot() = default;
  ListingSnapshot(ListingSnapshot&&) = default;
  ListingSnapshot& operator=(ListingSnapshot&& other) noexcept;
  ~ListingSnapshot();

  // Up to `count` of the state's read connections, leased and begun while
  // the catalogue lock is held outside a transaction, so that no write of
  // ours falls between them. None for a catalogue in memory, inside a
  // transaction, a poisoned lock, or when the lock is not had within a few
  // milliseconds (the caller then opens its own).
  static ListingSnapshot take(app::AppState& state, std::size_t count);
  // Up to `count` connections of the call's own, opened without the lock:
  // begun one after another between two looks of one more connection at the
  // file's data version, and kept only when no commit came between (tried a
  // few times). None for a catalogue in memory.
  static ListingSnapshot open(const app::CommandCall& call, std::size_t count);

  std::size_t size() const { return begun_.size(); }
  db::Connection& operator[](std::size_t i) { return *begun_[i]; }

 private:
  bool begin(db::Connection& c);
  void end();
  std::vector<db::ReadConnections::Lease> leases_;
  std::vector<std::unique_ptr<db::Connection>> own_;
  std::vector<db::Connection*> begun_;
};

// The rows the page shows before it has the rest: the first `count` of the
// listing, in its order, handed to `send` as one JSON array as soon as they
// are read, while the rest is still being written.
struct FirstScreen {
  std::size_t count = 0;
  std::function<void(std::span<const std::uint8_t> rows_json)> send;
};

// The listing on the snapshot's connections: the order and the folder rows
// from the first, then the rows in up to size() chunks of at least
// `least_chunk` ids, their JSON array appended to `text`. Gives the listed
// ids in order. Needs at least one connection.
db::SqlResult<std::vector<std::int64_t>> list_text_beside(ListingSnapshot& snapshot,
                                                          const search::ListingRequest& request,
                                                          std::size_t least_chunk,
                                                          std::vector<std::uint8_t>& text,
                                                          const FirstScreen& first_screen = {});

// How many rows a chunk has at least in the command: below this a thread
// costs more than it saves.
inline constexpr std::size_t kListingLeastChunk = 4096;
// Connections the command asks for.
inline constexpr std::size_t kListingReaders = 5;

}  // namespace corvak::komut::tarama
