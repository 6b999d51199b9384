#pragma once
// Read-only connections to the file behind the live catalogue connection,
// kept between uses, so that independent reads of one command can run side
// by side while the command holds the live connection. A connection belongs
// to one catalogue generation and one file: once either moves on (a restore
// or a reset swaps the catalogue), the kept connections are closed and new
// ones open on the file the live connection now has. A catalogue in memory
// has none.
//
// Readers see what is committed. The caller leases them while it holds the
// live connection outside a transaction, so they see what it sees.
//
// A kept reader holds the pages it read (up to its cache size) for the next
// burst of reads; once it has sat unused for `release_after`, it gives them
// back, so the idle window does not keep a copy of the catalogue's file per
// reader. It still answers afterwards, reading from the system's file cache.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite.h"

namespace corvak::db {

class ReadConnections {
 public:
  static constexpr std::chrono::milliseconds kReleaseAfter{5000};

  // At most `most` connections are kept idle; 0 keeps and lends none.
  explicit ReadConnections(std::size_t most,
                           std::chrono::milliseconds release_after = kReleaseAfter)
      : most_(most), release_after_(release_after) {}
  ~ReadConnections();
  ReadConnections(const ReadConnections&) = delete;
  ReadConnections& operator=(const ReadConnections&) = delete;

  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

   private:
    friend class ReadConnections;
    Lease(ReadConnections* owner, std::unique_ptr<Connection> connection, std::uint64_t generation,
          std::uint64_t epoch, std::string file);
    ReadConnections* owner_;
    std::unique_ptr<Connection> connection_;
    std::uint64_t generation_, epoch_;
    std::string file_;
  };

  // Up to `count` connections to the file of `live` for catalogue
  // `generation` (read under the live connection's lock). Fewer when the
  // limit is lower or a connection does not open; none for a catalogue in
  // memory or a live connection inside a transaction.
  std::vector<Lease> lease(Connection& live, std::uint64_t generation, std::size_t count);

  // The catalogue is about to be swapped (the caller holds the live
  // connection): every kept connection closes now, and a lent one when it
  // comes back, so none outlives the file it was opened on.
  void close_all();

  void set_limit(std::size_t most);
  std::size_t limit();
  // Connections opened since this set was made (a test sees reuse by it).
  std::uint64_t opened();
  // Kept connections that gave their pages back since this set was made.
  std::uint64_t released();

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Connection> connection;
    Clock::time_point since;
    bool released = false;
  };
  void give_back(std::unique_ptr<Connection> connection, std::uint64_t generation,
                 std::uint64_t epoch, const std::string& file);
  // The releasing thread: started at the first connection kept.
  void release_idle(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable_any idle_changed_;
  std::size_t most_;
  const std::chrono::milliseconds release_after_;
  std::uint64_t generation_ = 0;
  std::uint64_t epoch_ = 0;  // moves at every close_all
  std::string file_;
  // Kept at one address: what is kept per connection (its change count,
  // the counts' kept chips) is known by that address.
  std::vector<Idle> idle_;
  std::uint64_t opened_ = 0;
  std::uint64_t released_ = 0;
  std::uint64_t kept_ = 0;  // moves at every connection kept, to wake the releaser
  // Last member: it stops and joins before the connections it looks at go.
  std::jthread releaser_;
};

}  // namespace corvak::db
