#include "db/sifirlama.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "db/migration_backup.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "isler/backup.h"
#include "isler/snapshots.h"
#include "isler/swap.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResetPrefix = "Corvak-sifirlama-oncesi-";

constexpr std::array<std::string_view, 1> kKararlar = {
    "DELETE FROM decisions WHERE kind = 'state'"};
constexpr std::array<std::string_view, 3> kEmek = {"DELETE FROM file_tags", "DELETE FROM tags",
                                                   "UPDATE files SET note = NULL, title = NULL"};
constexpr std::array<std::string_view, 9> kKullanici = {
    "DELETE FROM decisions",
    "DELETE FROM file_tags",
    "DELETE FROM tags",
    "DELETE FROM collection_items",
    "DELETE FROM collections",
    "DELETE FROM clips WHERE is_whole_file = 0",
    "UPDATE files SET note = NULL, title = NULL",
    "DELETE FROM settings WHERE key = 'ui.cardSize'",
    "DELETE FROM settings WHERE key = 'ui.activeFolder'"};

std::optional<std::span<const std::string_view>> scope_statements(std::string_view scope) {
  if (scope == "kararlar") return std::span<const std::string_view>(kKararlar);
  if (scope == "emek") return std::span<const std::string_view>(kEmek);
  if (scope == "kullanici") return std::span<const std::string_view>(kKullanici);
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> reset_under_lock(
    Connection& db, std::span<const std::string_view> statements) {
  auto copy = snapshot_before_reset(db);
  if (!copy) return std::unexpected(copy.error());
  if (auto opened = open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  for (auto sql : statements) {
    if (auto done = db.exec(sql); !done) {
      rollback_savepoint(db);
      return std::unexpected(done.error().message);
    }
  }
  if (auto done = db.exec("DELETE FROM eylemler"); !done) {
    rollback_savepoint(db);
    return std::unexpected(done.error().message);
  }
  if (auto released = release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  std::optional<std::string> path;
  if (*copy) path = isler::path_text(**copy);
  std::vector<std::int64_t> ids;
  auto stmt = db.prepare("SELECT id FROM files WHERE deleted_at IS NULL");
  std::optional<std::string> rebuild_failure;
  if (!stmt) {
    rebuild_failure = stmt.error().message;
  } else {
    for (;;) {
      auto more = stmt->step();
      if (!more) {
        rebuild_failure = more.error().message;
        break;
      }
      if (!*more) break;
      ids.push_back(stmt->column_int64(0));
    }
  }
  if (!rebuild_failure) {
    if (auto rebuilt = refresh_search_rows(db, ids); !rebuilt)
      rebuild_failure = rebuilt.error().message;
  }
  if (rebuild_failure) {
    // The reset is committed: the user still needs the way back.
    write_log_line(kLogWarning,
                   "sıfırlama sonrası arama satırları yenilenemedi: " + *rebuild_failure);
  }
  return path;
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> snapshot_before_reset(Connection& db) {
  auto file = catalogue_file_path(db);
  if (!file) return std::optional<fs::path>();
  const std::int64_t now = isler::now_seconds();
  const fs::path folder = app_support_dir();
  std::string stem =
      std::string(kResetPrefix) + isler::utc_date_text(now) + "-" + std::to_string(now);
  fs::path dest = folder / (stem + ".db");
  for (int k = 2; fs::exists(dest) && k < 1000; ++k)
    dest = folder / (stem + "-" + std::to_string(k) + ".db");
  auto copied = isler::backup_catalogue_to(db, dest, false);
  if (!copied) return std::unexpected(copied.error());
  write_log_line(kLogInfo, "sıfırlama öncesi yedek: " + copied->yol);
  if (!isler::take_job_snapshot(db, now, std::string("sifirlama-oncesi"))) {
    write_log_line(kLogWarning,
                   "sıfırlama öncesi iş fotoğrafı alınamadı; yalnız yedek dosyası var");
  }
  return std::optional<fs::path>(dest);
}

void prune_reset_backups(const fs::path& folder) {
  struct Entry {
    fs::path path;
    timespec mtime;
  };
  std::vector<Entry> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kResetPrefix) || !name.ends_with(".db")) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({it->path(), st.st_mtim});
  }
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
    return a.path.filename() > b.path.filename();
  });
  for (std::size_t i = 3; i < found.size(); ++i) {
    std::error_code rm;
    if (fs::remove(found[i].path, rm)) {
      write_log_line(
          kLogInfo, "eski sıfırlama yedeği silindi: " + short_display_path(found[i].path.string()));
    }
  }
}

std::expected<std::optional<std::string>, std::string> reset_catalogue_scope(
    lib::App& app, std::string_view scope) {
  auto statements = scope_statements(scope);
  if (!statements) return std::unexpected("bilinmeyen sıfırlama kapsamı: " + std::string(scope));
  auto state_ptr = app.try_state();
  if (!state_ptr)
    return std::unexpected(std::string("state() called before manage() for corvak_lib::AppState"));
  lib::AppState& state = *state_ptr;
  auto owned = lib::FlagHold::try_take(state.mutation_running);
  if (!owned) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  // Like every whole-catalogue operation, nothing may be writing meanwhile.
  if (!isler::stop_catalogue_writers(state))
    return std::unexpected(error_key_message("error.backend.busy_stopping"));
  auto& workers = isler::catalogue_workers();
  workers.reset_machine_for_new_catalogue();
  std::expected<std::optional<std::string>, std::string> result;
  {
    auto lock = state.catalogue.lock();
    if (!lock) {
      state.catalogue_generation.fetch_add(1, std::memory_order_acq_rel);
      isler::release_catalogue_writers(state);
      return std::unexpected(lock.error());
    }
    result = reset_under_lock(**lock, *statements);
    isler::refresh_after_catalogue_swap(app, state, std::move(*lock));
  }
  prune_reset_backups(app_support_dir());
  isler::machine_pause_bits().fetch_and(static_cast<std::uint8_t>(~(1u | 2u | 4u | 16u)),
                                        std::memory_order_acq_rel);
  workers.save_paused_channels(state);
  isler::release_catalogue_writers(state);
  return result;
}

}  // namespace corvak::db
