#include "db/read_connections.h"

#include <sqlite3.h>

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "db/catalogue_open.h"

namespace corvak::db {
namespace {

std::string file_of(Connection& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  return name ? std::string(name) : std::string();
}

// A statement still stepping holds a read transaction, and a reader kept
// with one would later read an old snapshot.
bool reading(Connection& db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(db.handle(), s))
    if (sqlite3_stmt_busy(s)) return true;
  return false;
}

}  // namespace

ReadConnections::~ReadConnections() {
  // Stopped before the kept connections close: it may be releasing one.
  releaser_.request_stop();
  if (releaser_.joinable()) releaser_.join();
}

ReadConnections::Lease::Lease(ReadConnections* owner, std::unique_ptr<Connection> connection,
                              std::uint64_t generation, std::uint64_t epoch, std::string file)
    : owner_(owner),
      connection_(std::move(connection)),
      generation_(generation),
      epoch_(epoch),
      file_(std::move(file)) {}

ReadConnections::Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      connection_(std::move(other.connection_)),
      generation_(other.generation_),
      epoch_(other.epoch_),
      file_(std::move(other.file_)) {}

ReadConnections::Lease::~Lease() {
  if (owner_) owner_->give_back(std::move(connection_), generation_, epoch_, file_);
}

std::vector<ReadConnections::Lease> ReadConnections::lease(Connection& live,
                                                           std::uint64_t generation,
                                                           std::size_t count) {
  std::vector<Lease> out;
  if (count == 0 || live.in_transaction()) return out;
  std::string file = file_of(live);
  if (file.empty()) return out;
  std::vector<std::unique_ptr<Connection>> taken;
  std::vector<Idle> stale;
  std::uint64_t epoch = 0;
  {
    std::lock_guard held(lock_);
    count = std::min(count, most_);
    if (generation != generation_ || file != file_) {
      stale = std::move(idle_);
      idle_.clear();
      generation_ = generation;
      file_ = file;
    }
    epoch = epoch_;
    // The last ones given back, in the order they were lent: a caller that
    // gives each job the same place in the list finds the connection that
    // served that job last time (its pages and kept counts).
    const std::size_t from = idle_.size() - std::min(count, idle_.size());
    for (std::size_t i = from; i < idle_.size(); ++i)
      taken.push_back(std::move(idle_[i].connection));
    idle_.resize(from);
  }
  stale.clear();
  while (taken.size() < count) {
    auto opened = open_catalogue_read_only(file);
    if (!opened) break;
    // The live connection's page cache: with the default one a reader goes
    // back to the file for most pages of every count.
    (void)opened->exec("PRAGMA cache_size = -65536");
    {
      std::lock_guard held(lock_);
      ++opened_;
    }
    taken.push_back(std::make_unique<Connection>(std::move(*opened)));
  }
  out.reserve(taken.size());
  for (auto& c : taken) out.push_back(Lease(this, std::move(c), generation, epoch, file));
  return out;
}

void ReadConnections::give_back(std::unique_ptr<Connection> connection, std::uint64_t generation,
                                std::uint64_t epoch, const std::string& file) {
  // One still reading, or inside a transaction its user left open, would
  // show the next user an old state.
  if (!connection || reading(*connection) || connection->in_transaction()) return;
  std::lock_guard held(lock_);
  if (generation != generation_ || epoch != epoch_ || file != file_ || idle_.size() >= most_)
    return;
  idle_.push_back(Idle{std::move(connection), Clock::now()});
  if (release_after_.count() <= 0) return;
  ++kept_;
  if (!releaser_.joinable())
    releaser_ = std::jthread([this](std::stop_token stop) { release_idle(std::move(stop)); });
  else
    idle_changed_.notify_one();
}

void ReadConnections::release_idle(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "okuyucu-bosalt");
  std::unique_lock held(lock_);
  while (!stop.stop_requested()) {
    // The earliest moment a kept connection is due; none due: wait for one.
    std::optional<Clock::time_point> due;
    const Clock::time_point now = Clock::now();
    for (Idle& idle : idle_) {
      if (idle.released) continue;
      const Clock::time_point at = idle.since + release_after_;
      if (at <= now) {
        // Its unused pages only: the connection stays open and keeps its
        // cache size for the next burst. Under the lock, so no lease takes
        // it meanwhile; freeing the pages takes a few milliseconds.
        (void)sqlite3_db_release_memory(idle.connection->handle());
        idle.released = true;
        ++released_;
      } else if (!due || at < *due) {
        due = at;
      }
    }
    const std::uint64_t seen = kept_;
    const auto kept_another = [&] { return kept_ != seen; };
    if (due)
      idle_changed_.wait_until(held, stop, *due, kept_another);
    else
      idle_changed_.wait(held, stop, kept_another);
  }
}

void ReadConnections::close_all() {
  std::vector<Idle> closed;
  std::lock_guard held(lock_);
  ++epoch_;
  closed = std::move(idle_);
  idle_.clear();
}

void ReadConnections::set_limit(std::size_t most) {
  std::vector<Idle> closed;
  std::lock_guard held(lock_);
  most_ = most;
  while (idle_.size() > most_) {
    closed.push_back(std::move(idle_.back()));
    idle_.pop_back();
  }
}

std::size_t ReadConnections::limit() {
  std::lock_guard held(lock_);
  return most_;
}

std::uint64_t ReadConnections::opened() {
  std::lock_guard held(lock_);
  return opened_;
}

std::uint64_t ReadConnections::released() {
  std::lock_guard held(lock_);
  return released_;
}

}  // namespace corvak::db
