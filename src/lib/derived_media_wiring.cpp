/*
 * Connects the cover, preview, atlas, scan and camera clock code to the callers that need it as
 * plain callables. One function fills the maintenance steps, one returns the cover maker for
 * imports, and one starts the start-up cover pass on its own thread. Both cover passes given a
 * stop check share the transfers' stop flag.
 */
#include "lib/derived_media_wiring.h"

#include "app/app.h"
#include "app/threads.h"
#include "atlas/sheets.h"
#include "iceaktar/import_view.h"
#include "link/kamera_isaret.h"
#include "link/saat_tahmini.h"
#include "onbellek/card_covers.h"
#include "onbellek/cover_rule.h"
#include "onbellek/kucuk_resim.h"
#include "onbellek/preview_sweeps.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "scan/kapak_secimi.h"
#include "scan/parmak_izi.h"
#include "transfer/run.h"

namespace corvak::lib {
namespace {

// Handed over as a function and not as a value, so a pass that asks again sees a stop requested
// after it began.
bool transfers_stopping() { return transfer::transfer_stop_flag().load(std::memory_order_acquire); }

}  // namespace

// Only fills in the steps; none of them runs here.
app_services::MaintenanceSteps product_maintenance_steps() {
  app_services::MaintenanceSteps steps;
  steps.run_atlas_pass = [](const app::App* app, app::AppState& state) {
    return atlas::run_atlas_pass(app, state);
  };
  steps.check_cover_rule = [](app::AppState& state) {
    return onbellek::check_cover_rule(state, {.variant = onbellek::CoverCheckVariant::Maintenance,
                                              .transfers_stopping = transfers_stopping});
  };
  steps.refresh_covers_parallel = [](const app::App* app, app::AppState& state) {
    return onbellek::refresh_covers_parallel(app, state);
  };
  steps.run_darkness_pass = [](app::AppState& state) -> std::expected<void, std::string> {
    // The pass's own result is dropped; only a failure is handed on.
    CORVAK_TRY(scan::run_darkness_pass(state));
    return {};
  };
  steps.sweep_orphan_previews = [](app::AppState& state, const std::filesystem::path& thumbs) {
    return onbellek::sweep_orphan_previews(state, thumbs);
  };
  steps.make_card_covers = [](const std::filesystem::path& thumbs) {
    onbellek::make_card_covers(thumbs);
  };
  steps.sweep_old_preview_copies = [](const std::filesystem::path& thumbs) {
    return onbellek::sweep_old_preview_copies(thumbs);
  };
  steps.estimate_camera_clocks =
      [](db::Connection& db) -> std::expected<std::vector<onbellek::CameraClockRow>, std::string> {
    auto rows = link::estimate_camera_clocks(db);
    // The step's type carries errors as text, so the database error is reduced to its message.
    if (!rows) return std::unexpected(rows.error().message);
    return std::move(*rows);
  };
  steps.scan_camera_markers = [](const app::App* app, app::AppState& state) {
    link::scan_camera_markers(app, state);
  };
  return steps;
}

iceaktar::CoverPictureMaker import_cover_maker() {
  return [](const std::filesystem::path& video, const std::filesystem::path& cover,
            const scan::MediaProbe& probe) {
    return scan::count_thumbnail_outcome(video, cover, probe.duration_ms, probe.color_transfer)
        .made;
  };
}

void start_startup_cover_pass(const std::shared_ptr<app::App>& app) {
  // The thread holds only a weak handle, so waiting to start does not keep the application alive.
  // A thread that cannot be started costs a warning in the log, and the caller is not told.
  auto started = app::spawn_detached("", [weak = std::weak_ptr<app::App>(app)] {
    onbellek::StartupCoverPassOptions options;
    options.transfers_stopping = transfers_stopping;
    onbellek::startup_cover_pass(weak, options);
  });
  if (!started) write_log_line(kLogWarning, "kapak denetimi başlatılamadı: " + started.error());
}

}  // namespace corvak::lib
