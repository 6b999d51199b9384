#pragma once
// The one application state of the process: the catalogue connection behind
// its lock, read connections to the same file, the incoming-media request
// sender, the thumbnail folder, and the counters and flags through which
// commands, jobs and workers of every subsystem see each other's activity
// without taking the catalogue lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/channel.h"
#include "app/incoming_media.h"
#include "db/read_connections.h"
#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak::search {
class SearchReader;
}

namespace corvak::app {

// Requests to the incoming-media watcher (gelen_medya/requests.h).
using IncomingMediaRequest = app::IncomingRequest;
using IncomingMediaChannel = Channel<IncomingMediaRequest>;

// The name the state's failure texts use for the type.
inline constexpr const char* kAppStateTypeName = "corvak_lib::AppState";

// The state's search reader, with the deleter of the search that made it.
using SearchReaderSlot = std::unique_ptr<search::SearchReader, void (*)(search::SearchReader*)>;

// How many read connections the state keeps idle for its commands.
inline constexpr std::size_t kCatalogueReaders = 5;

struct AppState {
  AppState(IncomingMediaChannel::Sender incoming_media, std::filesystem::path thumbs,
           db::Connection catalogue_connection);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  IncomingMediaChannel::Sender incoming_media_tx;
  const std::filesystem::path thumbs_dir;
  Guarded<db::Connection> catalogue;
  // Read-only connections to the catalogue's file for reads that run beside
  // the one holding `catalogue` (none while the catalogue is in memory).
  db::ReadConnections catalogue_readers{kCatalogueReaders};
  // The search's read connection beside it, lending some of catalogue_readers
  // to its full-text statements; used only under the catalogue lock. Made by
  // the search at its first read (search/state_reader.h), which hands its
  // own deleter along: the state, and this header that nearly everything
  // includes, stay below the search.
  SearchReaderSlot search_reader{nullptr, nullptr};
  std::atomic<std::uint64_t> user_jobs_running{0};
  std::atomic<std::uint64_t> analysis_rounds_running{0};
  Guarded<std::vector<std::int64_t>> filmstrip_priority;
  std::atomic<std::uint64_t> catalogue_passes_running{0};
  std::atomic<std::uint64_t> catalogue_generation{0};
  std::atomic<std::uint64_t> foreground_requests{0};
  // Still frames being saved for the user: background scans and hashing wait.
  std::atomic<std::uint64_t> still_exports_running{0};
  std::atomic<bool> window_focused{true};
  std::atomic<bool> heavy_copy_running{false};
  std::atomic<bool> analysis_round_lock{false};
  std::atomic<bool> mutation_running{false};
  std::atomic<bool> stop_passes{false};
  std::atomic<bool> stopping{false};
};

// Raises a counter for the life of the scope: lowered on every path out,
// failures and exceptions included.
class CountedScope {
 public:
  explicit CountedScope(std::atomic<std::uint64_t>& counter) : counter_(counter) {
    counter_.fetch_add(1, std::memory_order_acq_rel);
  }
  ~CountedScope() { counter_.fetch_sub(1, std::memory_order_acq_rel); }
  CountedScope(const CountedScope&) = delete;
  CountedScope& operator=(const CountedScope&) = delete;

 private:
  std::atomic<std::uint64_t>& counter_;
};

// Holds a try-flag taken by compare-and-set; empty when another holder had it.
// The flag goes back to false when the holder ends, on every path.
class FlagHold {
 public:
  static FlagHold try_take(std::atomic<bool>& flag) {
    bool expected = false;
    if (flag.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
      return FlagHold(&flag);
    return FlagHold(nullptr);
  }
  FlagHold(FlagHold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  FlagHold& operator=(FlagHold&&) = delete;
  ~FlagHold() {
    if (flag_) flag_->store(false, std::memory_order_release);
  }
  explicit operator bool() const { return flag_ != nullptr; }

 private:
  explicit FlagHold(std::atomic<bool>* flag) : flag_(flag) {}
  std::atomic<bool>* flag_;
};

}  // namespace corvak::app
