#pragma once
// Two ways the rest of the application learns that the catalogue changed.
// Table changes: the live connection's hooks gather the names of the tables
// each committed transaction touched and a short-lived thread,
// "katalog-degisim", hands them in batches to one listener. Changed files: a
// bounded process-wide list of (generation, file id) that in-memory caches
// read to refresh only what changed, or to learn that they must rebuild.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::db {

// Sorted by byte order, no duplicates, never empty.
using TableChangeListener = std::function<void(const std::vector<std::string>& tables)>;
// How the delivery thread waits; tests replace it to step the cadence by hand.
using NotifierSleep = std::function<void(std::chrono::milliseconds)>;

// Tables whose changes never reach the listener: SQLite's own, the search
// index, vectors, notifications (they refresh themselves), settings and the
// recognition bookkeeping.
bool is_unlisted_table(std::string_view table);

class TableChangeNotifier {
 public:
  TableChangeNotifier(TableChangeListener listener, std::chrono::milliseconds gather_delay,
                      std::chrono::milliseconds quiet_period, NotifierSleep sleep = {});
  TableChangeNotifier(const TableChangeNotifier&) = delete;
  TableChangeNotifier& operator=(const TableChangeNotifier&) = delete;
  ~TableChangeNotifier();

  // Adds the names to the waiting set and starts the delivery thread unless
  // one runs. A thread that cannot start leaves the names for the next commit.
  void publish(const std::set<std::string>& tables);

  struct State;  // shared with the delivery thread, which may outlive the notifier

 private:
  std::shared_ptr<State> state_;
};

// Sets the process-wide notifier once; a later call is ignored (false).
bool register_change_listener(TableChangeListener listener, std::chrono::milliseconds gather_delay,
                              std::chrono::milliseconds quiet_period, NotifierSleep sleep = {});

// Registers the update, commit and rollback hooks on the live connection,
// replacing any before. Commits hand their tables to the process-wide
// notifier; before one is registered they are dropped.
void install_change_hooks(Connection& db);
// The same with a notifier of the caller's own (null: names are dropped).
void install_change_hooks(Connection& db, std::shared_ptr<TableChangeNotifier> notifier);

inline constexpr std::size_t kChangedFilesCapacity = 4096;

// Records one generation for the whole list; an empty list uses none. A list
// that would overflow the log empties it and raises its floor instead.
void record_changed_file_ids(const std::vector<std::int64_t>& ids);
void clear_changed_file_log();
std::uint64_t changed_files_generation();

struct ChangedFiles {
  std::uint64_t generation = 0;   // store this as the new seen generation
  std::vector<std::int64_t> ids;  // ascending, no duplicates
  bool operator==(const ChangedFiles&) const = default;
};
// Nothing means: rebuild from the whole catalogue.
std::optional<ChangedFiles> changed_file_ids_since(std::uint64_t seen);

}  // namespace corvak::db
