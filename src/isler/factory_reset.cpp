/*
 * Empties the application's folders from within the running process, which works because the open
 * catalogue is first exchanged for an empty in-memory one. The command takes the mutation flag,
 * stops the writers, copies the catalogue aside, swaps the connection under the catalogue lock and
 * only then starts deleting, so the catalogue's files are closed by that time. The deletion makes
 * two passes: over named items whose sizes are counted, then over what the data folder still
 * lists. Both passes skip kept entries and refuse entries that do not really lie in the two
 * folders.
 */
#include "isler/factory_reset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "db/migration.h"
#include "db/sifirlama.h"
#include "eslik_kopru/phone_registry.h"
#include "indirme/indirme.h"
#include "isler/backup.h"
#include "isler/reset.h"
#include "isler/swap.h"
#include "makine/models.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "search/state_reader.h"

namespace corvak::isler {
namespace fs = std::filesystem;

namespace {

// The path's first component below the root, or nothing when it is not inside.
std::optional<fs::path> first_below(const fs::path& path, const fs::path& root) {
  // Compared component by component, not as text, so /d/corvak-old does not count as lying in
  // /d/corvak. For the root /d/corvak, the path /d/corvak/thumbs/a gives "thumbs".
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing "/" of the root
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  // The root itself gives an empty path, which callers must tell apart from nothing.
  if (p == path.end()) return fs::path();
  return *p;
}

bool inside_or_equal(const fs::path& path, const fs::path& root) {
  return first_below(path, root).has_value();
}

bool is_reset_backup_name(std::string_view name) {
  // A "-wal" beside a copy does not end in ".db" and is therefore not kept.
  return name.size() >= 24 && name.starts_with(db::kResetBackupPrefix) && name.ends_with(".db");
}

// Pausing is only a request, so the call then polls every 100 ms and gives up after 5 seconds; the
// deletion goes on even if a download is still running by then.
void pause_downloads() {
  for (const std::string& id : makine::running_download_ids()) {
    // An id of the form "a:b" is paused by the part before its first colon, "a"; an id without a
    // colon is passed whole.
    const auto colon = id.find(':');
    indirme::request_download_pause(colon == std::string::npos ? id : id.substr(0, colon));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (makine::downloads_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.string() + std::string(suffix));
}

}  // namespace

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// On success the writers stay stopped: the hold lowers only the flag, so the caller has to call
// release_catalogue_writers itself. In the hold the state stands before the flag, so the flag is
// destroyed first, while the state it was taken from is still held.
std::expected<ReplacementHold, std::string> begin_catalogue_replacement(app::App& app) {
  auto state = app.try_state();
  if (!state)
    return std::unexpected(std::string("state() called before manage() for corvak_lib::AppState"));
  auto owned = app::FlagHold::try_take(state->mutation_running);
  if (!owned) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  if (!stop_catalogue_writers(*state))
    return std::unexpected(error_key_message("error.backend.busy_stopping"));
  return ReplacementHold{std::move(state), std::move(owned)};
}

bool kept_on_factory_reset(std::string_view name) {
  return name == "models" || name == "plugins" || is_reset_backup_name(name);
}

bool belongs_to_application(const fs::path& path, const fs::path& data, const fs::path& logs) {
  fs::path root;
  if (inside_or_equal(path, data))
    root = data;
  else if (inside_or_equal(path, logs))
    root = logs;
  else
    return false;
  if (path.lexically_normal() == root.lexically_normal()) return true;
  std::error_code ec_parent, ec_root;
  const bool has_parent = path.has_parent_path() && path.parent_path() != path;
  // Only the parent is resolved, not the entry itself. A link at data/thumbs counts as inside
  // wherever it points, while data/x/y with x linking elsewhere resolves to that other place and
  // is refused.
  fs::path real_parent = has_parent ? fs::canonical(path.parent_path(), ec_parent) : fs::path();
  const fs::path real_root = fs::canonical(root, ec_root);
  if (has_parent && !ec_parent && !ec_root) return inside_or_equal(real_parent, real_root);
  if (!has_parent && !ec_root) return false;
  // A parent or root that cannot be resolved proves nothing, so the answer is yes only when
  // nothing stands at the path.
  return !entry_exists(path);
}

std::uint64_t disk_usage(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // st_blocks counts units of 512 bytes whatever the volume's block size: 8 blocks make 4096
  // bytes. A folder adds only what its entries hold, not its own blocks.
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_blocks) * 512;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    total += disk_usage(it->path());
  return total;
}

ResetOutcome remove_application_data(const fs::path& data, const fs::path& logs) {
  pause_downloads();
  struct Item {
    std::string_view label;
    fs::path path;
    std::uint64_t bytes;
  };
  const fs::path catalogue = data / "corvak.db";
  const std::pair<std::string_view, fs::path> named[] = {
      {"katalog", catalogue},
      {"kucuk_resimler", data / "thumbs"},
      {"atlas", data / "atlas"},
      {"filmseritler", data / "filmstrips"},
      {"proxyler", data / "proxies"},
      {"calisma", data / "work"},
      {"gunluk", logs},
      {"guncelleme", data / "guncelleme"},
      {"katalog_yan", with_suffix(catalogue, "-wal")},
      {"katalog_yan", with_suffix(catalogue, "-shm")},
  };
  // Sizes are taken for all items before the first deletion, as a removed item can no longer be
  // measured.
  std::vector<Item> items;
  for (const auto& [label, path] : named)
    if (entry_exists(path)) items.push_back({label, path, disk_usage(path)});

  ResetOutcome outcome;
  for (const Item& item : items) {
    // Passes over an item below a kept entry, such as a log folder placed there, without counting
    // it. For a path outside the data folder first holds nothing, and the item goes on to the next
    // check.
    if (auto first = first_below(item.path, data);
        first && !first->empty() && kept_on_factory_reset(first->string()))
      continue;
    if (!belongs_to_application(item.path, data, logs)) {
      write_log_line(kLogError, fill_in("sıfırlama reddedildi, bizim değil ({}): {}", item.label,
                                        text_of(item.path)));
      ++outcome.failed;
      continue;
    }
    if (remove_path(item.path)) {
      ++outcome.removed;
      outcome.bytes += item.bytes;
    } else {
      ++outcome.failed;
    }
  }

  std::error_code ec;
  // Listed in full before the first deletion, so the iterator does not walk a folder that is
  // changing. A named item that could not be removed turns up here for a second try, so failed
  // counts attempts; bytes covers the named items alone.
  std::vector<fs::path> rest;
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
    rest.push_back(it->path());
  for (const fs::path& entry : rest) {
    const std::string name = text_of(entry.filename());
    if (kept_on_factory_reset(name)) continue;
    if (!belongs_to_application(entry, data, logs)) {
      write_log_line(kLogError, fill_in("sıfırlama reddedildi, bizim değil: {}", name));
      ++outcome.failed;
      continue;
    }
    if (remove_path(entry))
      ++outcome.removed;
    else
      ++outcome.failed;
  }

  // Written last: its name is not among the kept ones, so the pass above would delete it. The file
  // is left empty, and failing to write it does not change the outcome.
  const fs::path marker = data / std::string(kFactoryResetMarker);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    write_log_line(kLogWarning, fill_in("fabrika işareti yazılamadı: {}", os_error_text(errno)));
  else
    ::close(fd);
  return outcome;
}

std::expected<void, std::string> fabrika_ayarlarina_don(app::App& app) {
  auto hold = begin_catalogue_replacement(app);
  if (!hold) return std::unexpected(std::move(hold).error());
  app::AppState& state = *hold->state;

  // Starts as success, and only a failure up to the exchange of the connection turns it into an
  // error. What cannot be deleted is counted in outcome and logged, and the call still succeeds.
  std::expected<void, std::string> result;
  ResetOutcome outcome;
  {
    auto lock = state.catalogue.lock();
    if (!lock) {
      result = std::unexpected(lock.error());
    } else if (auto copy = snapshot_before_reset(**lock); !copy) {
      result = std::unexpected(copy.error());
    } else {
      if (*copy)
        write_log_line(kLogInfo, fill_in("fabrika ayarları: önce yedek alındı ({})",
                                         short_display_path(text_of(**copy))));
      // fetch_add returns the value before the addition, hence the + 1: coming from 4, the log
      // says 5.
      const std::uint64_t generation =
          state.catalogue_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
      write_log_line(
          kLogInfo, fill_in("katalog nesli {} — önceki neslin sonuçları yazılmayacak", generation));
      catalogue_workers().reset_machine_for_new_catalogue();
      // Opened and migrated in a local first: if either fails, the slot still holds the old
      // connection and no file has been deleted.
      auto memory = db::Connection::open_in_memory();
      if (!memory) {
        result = std::unexpected(memory.error().message);
      } else if (auto migrated = db::migrate_catalogue(*memory, db::PreMigrationBackup::NotWanted);
                 !migrated) {
        result = std::unexpected(db::migration_error_text(migrated.error()));
      } else {
        // The old connection closes here, and the read connections beside it,
        // so corvak.db and its -wal and -shm are free.
        state.catalogue_readers.close_all();
        search::close_state_reader(state);
        **lock = std::move(*memory);
        outcome = remove_application_data(app_support_dir(), log_dir());
      }
    }
  }
  if (result) {
    // A phone paired before would still connect: its keys live in the keyring.
    if (auto removed = eslik_kopru::paired_phone_secret_store()->remove(); !removed)
      write_log_line(
          kLogWarning,
          fill_in("fabrika ayarları: eşli telefon anahtarları silinemedi: {}", removed.error()));
    write_log_line(kLogInfo, fill_in("fabrika ayarları: {} öğe silindi ({} bayt), {} silinemedi",
                                     outcome.removed, outcome.bytes, outcome.failed));
    if (outcome.failed != 0)
      write_log_line(kLogWarning,
                     "fabrika ayarları: bazı öğeler silinemedi, yine de yeniden başlanıyor");
  }
  // Reached on success and failure alike once the hold was obtained, and after the lock's scope
  // has ended. The flag falls later still, when the hold is destroyed.
  release_catalogue_writers(state);
  return result;
}

}  // namespace corvak::isler
