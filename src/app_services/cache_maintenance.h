#pragma once
// The maintenance pass that follows every import: brings the catalogue's
// derived data (fingerprints and duplicate hashes, previews, search texts,
// camera counts) up to date for the whole catalogue, one step after another.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "onbellek/clock_suggestions.h"
#include "onbellek/preview_sweeps.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::app_services {

struct MaintenanceSummary {
  // Pictures made before the answer: none, since frame sheets and covers are
  // both made on the cover worker.
  std::uint64_t thumbnails = 0;
  std::uint64_t fingerprinted = 0;  // files whose fingerprint row was updated
  std::uint64_t unknown_cameras = 0;
};

using onbellek::SweepResult;

// The steps that other subsystems own (frame sheets, covers, darkness,
// camera markers and clocks, preview sweeps, card covers). Each one left
// empty is skipped and counts 0; the owners install theirs at start-up.
struct MaintenanceSteps {
  using Count = std::expected<std::uint64_t, std::string>;
  std::function<Count(const app::App*, app::AppState&)> run_atlas_pass;
  // The maintenance variant: waits for a check already running.
  std::function<Count(app::AppState&)> check_cover_rule;
  std::function<Count(const app::App*, app::AppState&)> refresh_covers_parallel;
  std::function<std::expected<void, std::string>(app::AppState&)> run_darkness_pass;
  onbellek::CameraClockEstimator estimate_camera_clocks;
  std::function<void(const app::App*, app::AppState&)> scan_camera_markers;
  std::function<SweepResult(app::AppState&, const std::filesystem::path& thumbs)>
      sweep_orphan_previews;
  // Runs on a thread of its own that nobody waits for.
  std::function<void(const std::filesystem::path& thumbs)> make_card_covers;
  std::function<SweepResult(const std::filesystem::path& thumbs)> sweep_old_preview_copies;
};

// Replaces the process-wide steps; runs already going keep the ones they took.
void set_maintenance_steps(MaintenanceSteps steps);

// The cover work: the frame sheets, the cover rule check, the missing covers
// (when ffmpeg answers), the picture measures of the pictures just made and
// the darkness pass. It runs on one worker thread of its own, so that an import or an
// offload answers as soon as its files are copied, verified and catalogued.
// A request made while a round runs gets one more round after it; `done` is
// called on the worker with the number of sheets and covers its round made. Missing
// covers are made only when a request of the round says ffmpeg answered.
using CoversDone = std::function<void(std::uint64_t made)>;
void queue_cover_work(std::shared_ptr<app::AppState> state, bool with_ffmpeg, CoversDone done = {});
// Waits at most `limit` for the cover work to run out (at exit, once the
// state is stopping and its programs are ended); true when none is left.
bool finish_cover_work(std::chrono::milliseconds limit);

// Body of a start-up thread: after `delay`, and only when no catalogue change
// holds `mutation_running`, the cover work runs once with the flag held, so
// clips a quit left without sheets, covers or darkness get them without
// waiting for the next import. Gives up when the application stops.
void run_startup_darkness_pass(std::weak_ptr<app::App> app,
                               std::chrono::milliseconds delay = std::chrono::seconds(20));

// Runs on the import job's own thread and takes the catalogue lock step by
// step, never across the whole run. Callers pass whether ffmpeg is available.
// The sheets and covers are queued (`queue_cover_work`), never waited for;
// the orphan preview sweep runs on the cover worker once they exist.
// Fails when fingerprints fail, or when the lock is broken before the search
// index or the camera count.
std::expected<MaintenanceSummary, std::string> run_cache_maintenance(const app::App* app,
                                                                     app::AppState* state,
                                                                     bool with_ffmpeg);

}  // namespace corvak::app_services
