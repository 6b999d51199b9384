#include "app_services/cache_maintenance.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "app/threads.h"
#include "db/camera_clocks.h"
#include "db/cameras.h"
#include "db/connection_access.h"
#include "db/search_rows.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "makine/stage_counters.h"
#include "onbellek/content_fingerprints.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "scan/camera_signatures.h"
#include "scan/catalogue_bridge.h"
#include "scan/streaming_catalogue.h"
#include "surec/programs.h"

namespace corvak::app_services {
namespace {

std::mutex& steps_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const MaintenanceSteps>& steps_cell() {
  static auto steps = std::make_shared<const MaintenanceSteps>();
  return steps;
}
std::shared_ptr<const MaintenanceSteps> current_steps() {
  std::lock_guard lock(steps_mutex());
  return steps_cell();
}

// The step's elapsed time goes to the stage's time only: the stage's runs
// are counted by the work inside it (the hash workers count theirs).
class StageTime {
 public:
  explicit StageTime(std::string_view stage)
      : stage_(makine::performance_stage(stage)), started_(std::chrono::steady_clock::now()) {}
  ~StageTime() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started_)
                        .count();
    stage_.total_ms.fetch_add(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
  }
  StageTime(const StageTime&) = delete;
  StageTime& operator=(const StageTime&) = delete;

 private:
  db::StageCounter& stage_;
  std::chrono::steady_clock::time_point started_;
};

void warn(std::string_view format, std::string_view failure) {
  write_log_line(kLogWarning, fill_in(format, failure));
}

void log_sweep(std::string_view format, const SweepResult& swept) {
  if (swept.files > 0)
    write_log_line(kLogInfo, fill_in(format, swept.files, swept.bytes / 1'048'576));
}

// The job's progress goes to the page through the handle it runs under.
void report(const app::App* app, std::string_view phase, std::uint64_t done, std::uint64_t total) {
  // The handle is only read: events are emitted through its const side.
  makine::report_progress(
      const_cast<app::App*>(app),
      {.current = "", .kind = std::string(phase), .done = done, .total = total});
}

void assign_camera_step(const app::App* app, app::AppState& state) {
  StageTime timed("kamera");
  const db::ProgressSink progress = [app](const db::ProgressRecord& r) {
    makine::report_progress(
        const_cast<app::App*>(app),
        {.current = r.current, .kind = r.phase, .done = r.done, .total = r.total});
  };
  const scan::ScanCameraIdentifier identifier;
  if (auto assigned = db::assign_cameras(progress, db::guarded_access(state.catalogue), identifier);
      !assigned)
    warn("kamera tanıma düştü: {}", assigned.error());
}

// Under one hold of the lock; a broken lock skips both clock steps.
void camera_clock_steps(app::AppState& state, const MaintenanceSteps& steps) {
  auto held = state.catalogue.lock();
  if (!held) return;
  if (db::CameraClock* clock = db::installed_camera_clock())
    if (auto applied = db::reapply_camera_clocks(**held, *clock); !applied)
      warn("Link: kamera saati uygulanamadı: {}", applied.error().message);
  if (steps.estimate_camera_clocks)
    (void)onbellek::record_clock_suggestions(**held, steps.estimate_camera_clocks);
}

// Runs once the covers and sheets of the run exist: before them a first
// import references nothing, and the sweep would leave every orphan.
void orphan_sweep(app::AppState& state, const MaintenanceSteps& steps) {
  if (!steps.sweep_orphan_previews || state.stopping.load()) return;
  StageTime timed("oksuz");
  log_sweep("öksüz önizleme dosyası süpürüldü: {} dosya, {} MB",
            steps.sweep_orphan_previews(state, state.thumbs_dir));
}

void preview_sweeps(app::AppState& state, const MaintenanceSteps& steps) {
  {
    StageTime timed("oksuz");
    if (steps.make_card_covers) {
      auto started = app::spawn_detached(
          "kart-kapagi",
          [make = steps.make_card_covers, thumbs = state.thumbs_dir] { make(thumbs); });
      if (!started) warn("kart kapağı üretimi başlatılamadı: {}", started.error());
    }
  }
  if (steps.sweep_old_preview_copies)
    log_sweep("eski önizleme kopyası süpürüldü: {} dosya, {} MB",
              steps.sweep_old_preview_copies(state.thumbs_dir));
}

std::expected<void, std::string> search_index_step(app::AppState& state) {
  StageTime timed("dizin");
  auto held = state.catalogue.lock();
  if (!held) return std::unexpected(held.error());
  if (auto reindexed = db::reindex_search_texts(**held); !reindexed)
    warn("arama dizini kurulamadı: {}", reindexed.error().message);
  return {};
}

}  // namespace

void set_maintenance_steps(MaintenanceSteps steps) {
  auto next = std::make_shared<const MaintenanceSteps>(std::move(steps));
  std::lock_guard lock(steps_mutex());
  steps_cell() = std::move(next);
}

namespace {

struct CoverRequest {
  std::shared_ptr<app::AppState> state;
  bool with_ffmpeg = false;
  CoversDone done;
  std::shared_ptr<const MaintenanceSteps> steps;  // those installed when it was asked
};

struct CoverQueue {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<CoverRequest> waiting;
  bool serving = false;
};

CoverQueue& cover_queue() {
  // Never destroyed: the worker may still be in a round when the process ends.
  static auto* queue = new CoverQueue;
  return *queue;
}

// The state's rows lacking covers or due under the cover rule, then what
// depends on the covers: their picture measures and the darkness ratios.
std::uint64_t cover_round(app::AppState& state, const MaintenanceSteps& steps, bool with_ffmpeg) {
  std::uint64_t changed = 0, made = 0, sheets = 0;
  // The sheets come first: the clips they give a cover need no ffmpeg one,
  // and the darkness pass measures the sheets. A failed pass leaves every
  // clip to the covers below.
  if (steps.run_atlas_pass) {
    if (auto drawn = steps.run_atlas_pass(nullptr, state))
      sheets = *drawn;
    else
      warn("atlas üretilemedi: {}", drawn.error());
  }
  if (steps.check_cover_rule) {
    if (auto checked = steps.check_cover_rule(state))
      changed = *checked;
    else
      warn("kapak denetimi düştü: {}", checked.error());
  }
  if (with_ffmpeg && steps.refresh_covers_parallel) {
    // No handle: the progress goes through the application's own.
    if (auto covers = steps.refresh_covers_parallel(nullptr, state))
      made = *covers;
    else
      warn("küçük resim üretilemedi: {}", covers.error());
  }
  if (changed + made + sheets > 0) {
    StageTime timed("hash");
    if (auto measured = onbellek::update_content_fingerprints(nullptr, state); !measured)
      warn("kapakların ölçüsü alınamadı: {}", measured.error());
  }
  if (steps.run_darkness_pass)
    if (auto measured = steps.run_darkness_pass(state); !measured)
      warn("karanlık ölçüsü düştü: {}", measured.error());
  // The covers (and the sheets' covers) are made after the import's own pass
  // over the thumbs folder, so their card covers follow here, before the
  // grid is told.
  if (changed + made + sheets > 0 && steps.make_card_covers)
    steps.make_card_covers(state.thumbs_dir);
  return sheets + made;
}

void serve_cover_requests() {
  auto& queue = cover_queue();
  std::unique_lock lock(queue.mutex);
  while (!queue.waiting.empty()) {
    std::vector<CoverRequest> round = std::exchange(queue.waiting, {});
    lock.unlock();
    // One round per state, with the latest steps it was asked with; every
    // request of it learns that round's count.
    struct Served {
      const app::AppState* state = nullptr;
      std::uint64_t made = 0;
    };
    std::vector<Served> served;
    for (const auto& request : round) {
      const app::AppState* key = request.state.get();
      auto at = std::ranges::find(served, key, &Served::state);
      if (at == served.end()) {
        bool with_ffmpeg = false;
        std::shared_ptr<const MaintenanceSteps> steps;
        for (const auto& r : round) {
          if (r.state.get() != key) continue;
          with_ffmpeg = with_ffmpeg || r.with_ffmpeg;
          steps = r.steps;
        }
        const bool closing = request.state->stopping.load();
        served.push_back({key, closing ? 0 : cover_round(*request.state, *steps, with_ffmpeg)});
        at = served.end() - 1;
      }
      if (request.done) request.done(at->made);
    }
    round.clear();  // the states are let go outside the lock
    lock.lock();
  }
  queue.serving = false;
  queue.idle.notify_all();
}

}  // namespace

void queue_cover_work(std::shared_ptr<app::AppState> state, bool with_ffmpeg, CoversDone done) {
  if (!state) return;
  auto& queue = cover_queue();
  {
    std::lock_guard lock(queue.mutex);
    queue.waiting.push_back({std::move(state), with_ffmpeg, std::move(done), current_steps()});
    if (queue.serving) return;
    queue.serving = true;
  }
  auto started = app::spawn_detached("kapak-isi", serve_cover_requests);
  if (started) return;
  // Without a thread the covers are made here rather than not at all.
  warn("kapak işçisi başlatılamadı: {}", started.error());
  serve_cover_requests();
}

void run_startup_darkness_pass(std::weak_ptr<app::App> app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  std::shared_ptr<app::AppState> state;
  if (auto held = app.lock()) state = held->try_state();
  if (!state || state->stop_passes.load()) return;
  const auto owned = app::FlagHold::try_take(state->mutation_running);
  if (!owned) return;
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  queue_cover_work(state, ffmpeg_available(), [finished](std::uint64_t) { finished->set_value(); });
  // The flag is held until the round ends; at exit the round may never end.
  while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (state->stop_passes.load()) return;
}

bool finish_cover_work(std::chrono::milliseconds limit) {
  auto& queue = cover_queue();
  std::unique_lock lock(queue.mutex);
  return queue.idle.wait_for(lock, limit, [&] { return !queue.serving; });
}

namespace {

// The grid learns of the covers through the application's handle: the
// job's own may be gone by the time they are made. The orphan sweep follows
// the covers on the worker, so the answer waits for neither.
void queue_covers(const app::App* app, app::AppState& state, bool with_ffmpeg,
                  std::shared_ptr<const MaintenanceSteps> steps) {
  std::shared_ptr<app::AppState> owned = app ? app->try_state() : nullptr;
  if (owned.get() != &state) {
    // Nothing keeps this state alive for the worker: the covers are made here.
    (void)cover_round(state, *steps, with_ffmpeg);
    orphan_sweep(state, *steps);
    return;
  }
  app::AppState* swept = owned.get();
  queue_cover_work(std::move(owned), with_ffmpeg, [swept, steps](std::uint64_t made) {
    // Called on the worker while its round still holds the state.
    orphan_sweep(*swept, *steps);
    if (made == 0) return;
    if (auto handle = makine::machine_app()) handle->emit(scan::kStreamEvent, nlohmann::json(made));
  });
}

}  // namespace

std::expected<MaintenanceSummary, std::string> run_cache_maintenance(const app::App* app,
                                                                     app::AppState* state_ptr,
                                                                     bool with_ffmpeg) {
  if (!state_ptr) return std::unexpected(std::string("uygulama durumu yok"));
  app::AppState& state = *state_ptr;
  const auto steps = current_steps();
  MaintenanceSummary summary;

  {
    StageTime timed("hash");
    auto fingerprinted = onbellek::update_content_fingerprints(app, state);
    if (!fingerprinted) return std::unexpected(fingerprinted.error());
    summary.fingerprinted = *fingerprinted;
  }
  // The covers and the camera markers read each clip within its volume's
  // answers: a clip on a volume that stopped answering waits for a later
  // pass, the others go on.
  queue_covers(app, state, with_ffmpeg, steps);
  assign_camera_step(app, state);
  camera_clock_steps(state, *steps);
  if (steps->scan_camera_markers) {
    StageTime timed("link_isaret");
    steps->scan_camera_markers(app, state);
  }
  preview_sweeps(state, *steps);

  report(app, "preparing", 0, 1);
  CORVAK_TRY(search_index_step(state));
  report(app, "preparing", 1, 1);

  auto held = state.catalogue.lock();
  if (!held) return std::unexpected(held.error());
  auto unknown = scan::unknown_camera_signatures(**held);
  summary.unknown_cameras = unknown ? unknown->size() : 0;
  return summary;
}

}  // namespace corvak::app_services
