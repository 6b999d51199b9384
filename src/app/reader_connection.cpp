/*
 * Opens a private read-only connection to the catalogue's file. A process-wide list remembers each
 * state's file, so the catalogue lock is needed only when the list has no answer.
 */
#include "app/reader_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "db/catalogue_open.h"
#include "runtime/guarded.h"

namespace corvak::app {
namespace {

// The busy time-out of the extra readers: a checkpoint or a writer's commit
// may hold the file for a moment.
constexpr int kReaderBusyTimeoutMs = 5000;

struct KnownFile {
  std::weak_ptr<AppState> state;  // an expired one never matches a later state
  std::string file;               // empty: the catalogue is in memory
};

// Built on first use and shared by all callers.
Guarded<std::vector<KnownFile>>& known_files() {
  static Guarded<std::vector<KnownFile>> files;
  return files;
}

// Compares ownership, not addresses, so an expired entry cannot match a new state allocated at the
// same address.
bool same_state(const std::weak_ptr<AppState>& a, const std::shared_ptr<AppState>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

std::optional<std::string> known_file(const std::shared_ptr<AppState>& state) {
  auto files = known_files().lock();
  if (!files) return std::nullopt;
  for (const auto& known : **files)
    if (same_state(known.state, state)) return known.file;
  return std::nullopt;
}

// An in-memory database yields an empty string, whether SQLite returns null or an empty name.
std::string file_of(db::Connection& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  return name ? std::string(name) : std::string();
}

// The caller holds the catalogue lock. Expired entries are dropped first; the duplicate check
// covers two calls that both missed in known_file.
void note_catalogue_file(const std::shared_ptr<AppState>& state, db::Connection& held) {
  auto files = known_files().lock();
  if (!files) return;
  auto& v = **files;
  std::erase_if(v, [](const KnownFile& known) { return known.state.expired(); });
  if (std::ranges::any_of(v,
                          [&](const KnownFile& known) { return same_state(known.state, state); }))
    return;
  v.push_back({state, file_of(held)});
}

}  // namespace

std::expected<std::optional<db::Connection>, std::string> open_reader_connection(
    const CommandCall& call) {
  auto state = call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto file = known_file(*state);
  // known_file has already released the list's lock here, so the order is always catalogue first,
  // then list.
  if (!file) {
    auto guard = (*state)->catalogue.lock();
    if (!guard) return std::unexpected(std::move(guard).error());
    note_catalogue_file(*state, **guard);
    file = file_of(**guard);
  }
  if (file->empty()) return std::optional<db::Connection>();
  auto own = db::open_catalogue_read_only(*file);
  if (!own) return std::optional<db::Connection>();
  (void)own->set_busy_timeout(kReaderBusyTimeoutMs);
  return std::optional<db::Connection>(std::move(*own));
}

}  // namespace corvak::app
