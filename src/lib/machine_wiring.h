#pragma once
// Every hook a lower module declares for a higher one to fill, filled here and
// nowhere else: the transfers', the folder scan's and the hash-list jobs'
// environments (their stage and progress reports go into the job table, their
// pause and stop questions are answered from the machine's bits and the
// state's flags), the phone offload, the Trash, the text engine's control and
// the catalogue-wide workers. Start-up builds one `Wiring`, checks it before
// anything starts (a hook left empty stops the start with its name, where it
// would otherwise show only as a feature that quietly answers "disabled") and
// installs it once the application state is managed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_services/cache_maintenance.h"
#include "db/camera_clocks.h"
#include "iceaktar/import_view.h"
#include "isler/swap.h"
#include "makine/engines.h"
#include "mhl/dogrulama.h"
#include "mhl/transfer_side.h"
#include "scan/scan_environment.h"
#include "transfer/environment.h"
#include "transfer/phone_root.h"

namespace corvak::app {
class App;
}  // namespace corvak::app

namespace corvak::lib {

// One member per hook; the comment names the setter of the module that holds it.
struct Wiring {
  transfer::Environment transfer_environment;  // transfer::set_environment
  scan::Environment scan_environment;          // scan::set_environment
  mhl::MhlJobHost mhl_job_host;                // mhl::set_mhl_job_host
  mhl::TransferSide mhl_transfer_side;         // mhl::set_transfer_side
  // mhl::set_repair_trash: a corrupt copy goes to the Trash first.
  std::function<bool(const std::filesystem::path&)> repair_trash;
  // iceaktar::set_transcription_stopper: an eject first ends a transcription.
  std::function<void()> transcription_stopper;
  transfer::PhoneOffloadRunner phone_offload_runner;  // transfer::set_phone_offload_runner
  // transfer::set_phone_availability
  std::function<bool(const std::string& phone_path)> phone_availability;
  // makine::set_idle_release
  std::function<void(std::uint64_t now_seconds)> idle_release;
  db::CameraClock* camera_clock = nullptr;           // db::set_camera_clock
  app_services::MaintenanceSteps maintenance_steps;  // app_services::set_maintenance_steps
  iceaktar::CoverPictureMaker cover_picture_maker;   // iceaktar::set_cover_picture_maker
  std::shared_ptr<isler::CatalogueWorkers> catalogue_workers;  // isler::set_catalogue_workers
  makine::TextEngineControl text_engine_control;               // makine::set_text_engine_control
};

// The product's hooks. Built before the state exists: what needs the state
// reaches it through the application, weakly (the hooks outlive it at exit).
Wiring machine_wiring(const std::shared_ptr<app::App>& app);

// The hooks left empty, by member name ("scan_environment.stop_requested"),
// in member order.
std::vector<std::string> missing_hooks(const Wiring& wiring);
// The error text of a wiring with empty hooks, naming them; none when whole.
std::expected<void, std::string> check_wiring(const Wiring& wiring);

// Checks, then hands every hook to the module that holds it; installs nothing
// when one is missing.
std::expected<void, std::string> install_wiring(Wiring wiring);

// Every hook back to the empty one of a process that never started (tests).
void clear_wiring();

}  // namespace corvak::lib
