#include "lib/catalogue_workers.h"

#include "app_services/stop_work.h"

#include "db/migration_backup.h"
#include "komut/uretim/path_repair.h"
#include "runtime/fill.h"
#include "runtime/log.h"

#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/window_theme.h"
#include "db/settings.h"
#include "iceaktar/volume_watcher.h"
#include "makine/bookkeeping.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "makine/failures.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "platform/volumes.h"
#include "transfer/volume_identity.h"

namespace corvak::lib {

void MachineCatalogueWorkers::stop_catalogue_work(app::AppState&) {
  // The engines and children answer for the old catalogue's clips: none may
  // outlive it. Threads waiting for a heavy slot are woken to see the stop.
  app_services::stop_work_before_catalogue_swap(app_services::running_work_stops());
}

// The new catalogue learns which cards are mounted now; its paths follow them.
void MachineCatalogueWorkers::refresh_mounted_volume_identities(db::Connection& db) {
  (void)iceaktar::refresh_mounted_volume_identities(db, list_mounted_volumes());
}

void MachineCatalogueWorkers::invalidate_listing_cache() { corvak::invalidate_listing_cache(); }

// The stored cover, sheet, filmstrip and copy paths follow the new catalogue's folder.
std::int64_t MachineCatalogueWorkers::repair_derived_paths(db::Connection& db) {
  const auto file = db::catalogue_file_path(db);
  if (!file) return 0;
  auto repaired = komut::uretim::repair_derived_paths(db, *file);
  if (!repaired) {
    write_log_line(kLogWarning, fill_in("önizleme yolları denetlenemedi: {}", repaired.error()));
    return 0;
  }
  return *repaired;
}

void MachineCatalogueWorkers::wake_analysis_workers() { makine::wake_analysis_workers(); }

void MachineCatalogueWorkers::sleep_unless_woken(std::chrono::seconds limit, bool wakeable) {
  if (wakeable) {
    (void)makine::sleep_unless_woken(limit);
  } else {
    std::this_thread::sleep_for(limit);
  }
}

void MachineCatalogueWorkers::reset_machine_for_new_catalogue() {
  makine::reset_channel_counters();
}

void MachineCatalogueWorkers::reset_analysis_lists_for_new_catalogue() {
  // File ids of the old catalogue name other clips in the new one.
  makine::forget_unreachable_clips();
  makine::clear_channel_rest_marks();
  makine::reset_channel_states();
}

void MachineCatalogueWorkers::save_paused_channels(app::AppState& state) {
  makine::save_paused_channels(state);
}

void MachineCatalogueWorkers::apply_saved_window_theme(db::Connection& db) {
  auto stored = db.query_optional_text("SELECT value FROM settings WHERE key = ?1", "ui.tema");
  // A failed read counts as the dark default, as at start-up.
  app::apply_theme_to_windows(app::theme_mode_from_setting(stored ? *stored : std::nullopt));
}

void MachineCatalogueWorkers::emit_half_done_transfers(app::App& app) {
  transfer::emit_half_done_transfers(&app, transfer::list_half_done_transfers());
}

std::vector<std::pair<std::filesystem::path, std::uint64_t>>
MachineCatalogueWorkers::unused_model_files() {
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> out;
  for (auto& file : makine::unused_model_files()) out.emplace_back(std::move(file.path), file.size);
  return out;
}

}  // namespace corvak::lib
