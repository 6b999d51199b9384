/*
 * Clears one scope of the catalogue in place, after a copy of the whole file has been made. The
 * entry point takes the mutation flag, stops the writers, raises the catalogue generation and
 * then, under the catalogue lock, has the copy made and the scope's statements run. The copying
 * step is a function of its own because the factory reset needs it too.
 */
#include "isler/reset.h"

#include "db/migration_backup.h"
#include "db/sifirlama.h"
#include "isler/backup.h"
#include "isler/snapshots.h"
#include "isler/swap.h"
#include "makine/pause_bits.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::isler {
namespace fs = std::filesystem;

// Only the file copy is binding: when it fails the caller gets an error and must not clear
// anything. A failed job snapshot is just logged, since the file copy exists by then.
std::expected<std::optional<fs::path>, std::string> snapshot_before_reset(db::Connection& db) {
  auto file = db::catalogue_file_path(db);
  if (!file) return std::optional<fs::path>();
  const std::int64_t now = wall_seconds();
  const fs::path folder = app_support_dir();
  // The day's first copy carries the date alone, later ones -2 … -999, and
  // past those the seconds.
  const std::string stem = std::string(db::kResetBackupPrefix) + utc_date_text(now);
  fs::path dest = folder / (stem + ".db");
  int k = 2;
  for (; fs::exists(dest) && k < 1000; ++k)
    dest = folder / (stem + "-" + std::to_string(k) + ".db");
  // k is also 1000 when the loop's last turn found -999 free, so the name is tested once more
  // before the seconds replace it.
  if (k == 1000 && fs::exists(dest)) dest = folder / (stem + "-" + std::to_string(now) + ".db");
  auto copied = backup_catalogue_to(db, dest, false);
  if (!copied) return std::unexpected(copied.error());
  write_log_line(kLogInfo, "sıfırlama öncesi yedek: " + copied->yol);
  if (!take_job_snapshot(db, now, std::string("sifirlama-oncesi"))) {
    write_log_line(kLogWarning,
                   "sıfırlama öncesi iş fotoğrafı alınamadı; yalnız yedek dosyası var");
  }
  return std::optional<fs::path>(dest);
}

namespace {

std::expected<std::optional<std::string>, std::string> reset_under_lock(
    db::Connection& db, std::span<const std::string_view> statements) {
  // A failed copy leaves here before the first statement runs. A catalogue without a file is the
  // exception to copying first: copy then holds nothing and the clearing goes on.
  auto copy = snapshot_before_reset(db);
  if (!copy) return std::unexpected(copy.error());
  CORVAK_TRY(db::clear_reset_scope(db, statements));
  if (!*copy) return std::optional<std::string>();
  return std::optional<std::string>(text_of(**copy));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> reset_catalogue_scope(
    app::App& app, std::string_view scope) {
  auto statements = db::reset_scope_statements(scope);
  if (!statements) return std::unexpected("bilinmeyen sıfırlama kapsamı: " + std::string(scope));
  auto state_ptr = app.try_state();
  if (!state_ptr)
    return std::unexpected(std::string("state() called before manage() for corvak_lib::AppState"));
  app::AppState& state = *state_ptr;
  auto owned = app::FlagHold::try_take(state.mutation_running);
  if (!owned) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  // Like every whole-catalogue operation, nothing may be writing meanwhile:
  // analysis passes, imports and scans end first.
  if (!stop_catalogue_writers(state))
    return std::unexpected(error_key_message("error.backend.busy_stopping"));
  auto& workers = catalogue_workers();
  workers.reset_machine_for_new_catalogue();
  const std::uint64_t generation =
      state.catalogue_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  write_log_line(kLogInfo, "katalog nesli " + std::to_string(generation) +
                               " — önceki neslin sonuçları yazılmayacak");
  std::expected<std::optional<std::string>, std::string> result;
  {
    auto lock = state.catalogue.lock();
    if (!lock) {
      // This exit skips the pruning and the resuming below, but it must still release the writers,
      // which would otherwise stay stopped after the call.
      release_catalogue_writers(state);
      return std::unexpected(lock.error());
    }
    result = reset_under_lock(**lock, *statements);
  }
  // Runs whether or not the reset succeeded, and outside the lock, which only the copy and the
  // clearing need.
  db::prune_reset_backups(app_support_dir());
  // The analysis channels and the transfers resume; a paused download stays paused.
  makine::clear_pauses_after_reset();
  makine::save_paused_channels(state);
  release_catalogue_writers(state);
  return result;
}

}  // namespace corvak::isler
