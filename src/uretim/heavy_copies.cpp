/*
 * Makes preview copies of the listed heavy clips in the background, one clip at a time. A run
 * claims the running flag, passes the stop gate, lists the candidates under the catalogue lock and
 * then renders without that lock. Before a clip is rendered the gate and the catalogue generation
 * are checked again, and the job waits while user jobs run. A finished copy is written to the
 * catalogue and announced; a failed render is counted against the clip unless a stop, a cancel or
 * an unreachable file explains it.
 */
#include "uretim/heavy_copies.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/threads.h"
#include "derived_media_key/derived_media_key.h"
#include "guc/keep_awake.h"
#include "makine/bookkeeping.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/worker_gate.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::uretim {
namespace fs = std::filesystem;
namespace {

// The same word names the exclusive job and keys this job's rows in cozum_hatasi, so the delete
// after a success finds what the failure count wrote.
constexpr std::string_view kChannel = "kopya";

std::mutex battery_mutex;
std::function<BatteryState()> battery_reader;

BatteryState read_battery() {
  {
    std::lock_guard lock(battery_mutex);
    // The reader runs with the mutex held, so it must not call set_heavy_copy_battery_reader
    // itself.
    if (battery_reader) return battery_reader();
  }
  return battery_state();
}

// Clears the running flag and the exclusive-job word on every way out.
struct RunMarks {
  app::AppState& state;
  // Set after the push, so an early return does not pop a word that was never pushed.
  bool exclusive = false;
  ~RunMarks() {
    // Popped before the flag is cleared; in the other order a new run could push its word while
    // this one's is still there.
    if (exclusive) makine::pop_exclusive_job(kChannel);
    state.heavy_copy_running.store(false);
  }
};

// Index of the clip to render next: the first id of the priority list that is still waiting, else
// the lowest id. With priority {9, 4} and waiting ids {2, 4, 7} it returns 1; with no priority it
// returns 0. `rows` must not be empty, or the index points past the end.
std::size_t take_next(app::AppState& state, std::vector<uretim::CandidateRow>& rows) {
  std::vector<std::int64_t> priority;
  if (auto held = state.filmstrip_priority.lock()) priority = **held;
  for (const std::int64_t id : priority) {
    const auto it = std::ranges::find(rows, id, &uretim::CandidateRow::id);
    if (it != rows.end()) return static_cast<std::size_t>(it - rows.begin());
  }
  return static_cast<std::size_t>(std::ranges::min_element(rows, {}, &uretim::CandidateRow::id) -
                                  rows.begin());
}

}  // namespace

void set_heavy_copy_battery_reader(std::function<BatteryState()> reader) {
  std::lock_guard lock(battery_mutex);
  battery_reader = std::move(reader);
}

// The reason to stop, or none to go on. It is asked before a run, before a clip, during the wait
// for user jobs and after a failed render.
std::optional<std::string> heavy_copy_stop_gate(app::AppState& state) {
  if (state.stop_passes.load() || makine::catalogue_reset_running()) return "durdurma kapısı";
  constexpr std::uint8_t all = makine::kPauseGorsel | makine::kPauseKonusma | makine::kPauseOcr;
  // All three analyses must be paused; with one or two of them paused the copies go on.
  if ((makine::pause_bits() & all) == all) return "Sense kullanıcı tarafından duraklatıldı";
  const BatteryState battery = read_battery();
  // An unknown charge does not stop the job, nor does a charge exactly at the threshold.
  if (battery.on_battery && battery.percent && *battery.percent < kBatteryThresholdPercent)
    return "pil eşiğin altında";
  return std::nullopt;
}

// Returns true when the copy is there, whether rendered now, by another producer or earlier.
// `generation` is the catalogue generation the row was listed under.
bool make_one_heavy_copy(const std::shared_ptr<app::App>& app, app::AppState& state,
                         const uretim::CandidateRow& row, const fs::path& folder,
                         std::uint64_t generation) {
  const std::optional<std::string> transfer = uretim::fill_probe_columns(state.catalogue, row);
  const fs::path source = row.path;
  const fs::path target = uretim::copy_path_for(folder, source);
  // Read before the render, so a cancel that arrives meanwhile shows as a higher number below.
  const std::uint64_t cancel = uretim::cancel_generation(target);
  const uretim::StreamChoice streams = uretim::load_stream_choice(state.catalogue, row.id, source);

  std::error_code ec;
  uretim::CopyResult outcome = uretim::CopyResult::Done;
  // An existing copy leaves the outcome at Done, so its path still reaches the catalogue.
  if (!fs::exists(target, ec)) {
    KeepAwakeHold awake;
    const uretim::InflightTurn turn = uretim::inflight_copy_begin(target);
    // The owner renders and must report the result through inflight_copy_finish; a joined turn
    // already carries the result of the other render.
    if (turn.owner) {
      outcome = uretim::render_proxy_copy_outcome(source, target, transfer, streams);
      uretim::inflight_copy_finish(target, outcome == uretim::CopyResult::Done);
    } else {
      outcome = turn.joined_success ? uretim::CopyResult::Done : uretim::CopyResult::Failed;
    }
  }
  // After a catalogue swap the id may belong to another clip, so neither the path nor a failure is
  // written.
  if (state.catalogue_generation.load() != generation) return false;
  if (outcome == uretim::CopyResult::Done) {
    if (auto held = state.catalogue.lock()) {
      uretim::set_proxy_path(**held, row.id, target);
      (void)(*held)->execute("DELETE FROM cozum_hatasi WHERE file_id = ?1 AND kanal = ?2", row.id,
                             kChannel);
    }
    if (app) app->emit("proxy-ready", {{"id", row.id}, {"path", utf8_lossy(target.native())}});
    return true;
  }
  // A stop, a cancel (with or without a target) or a pulled card is no fault of the clip.
  if (outcome == uretim::CopyResult::Cancelled || heavy_copy_stop_gate(state) ||
      uretim::cancel_generation(target) > cancel || makine::clip_file_unreachable(source))
    return false;
  write_log_line(kLogWarning, fill_in("önizleme kopyası üretilemedi (klip {}): {}", row.id,
                                      short_display_path(row.path)));
  makine::note_unreachable_clip(kChannel, row.id);
  if (auto held = state.catalogue.lock()) {
    if (auto counted =
            makine::count_analysis_failure(**held, row.id, kChannel, "kopya üretilemedi");
        !counted)
      write_log_line(kLogWarning, fill_in("kopya hatası yazılamadı (klip {}): {}", row.id,
                                          counted.error().message));
  }
  return false;
}

std::expected<std::uint64_t, std::string> make_heavy_clip_copies(
    const std::shared_ptr<app::App>& app, app::AppState& state) {
  if (!ffmpeg_available()) return 0;
  bool idle = false;
  // The exchange lets one caller through; a second request returns 0 at once, which is no error.
  if (!state.heavy_copy_running.compare_exchange_strong(idle, true)) {
    write_log_line(kLogInfo, "önizleme üretimi zaten sürüyor — ikinci istek atlandı");
    return 0;
  }
  // Must stand after the flag is won: its destructor clears the flag, which would otherwise end
  // the claim of the run in progress.
  RunMarks marks{state};
  if (auto reason = heavy_copy_stop_gate(state)) {
    write_log_line(kLogInfo, fill_in("önizleme kopyası işi başlamadı: {}", *reason));
    return 0;
  }
  std::vector<uretim::CandidateRow> rows;
  fs::path folder;
  {
    // The lock ends with this block, because make_one_heavy_copy takes it again for each clip.
    auto held = state.catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto found = uretim::heavy_clip_candidates(**held);
    if (!found) return std::unexpected(found.error().message);
    rows = std::move(*found);
    folder = uretim::catalogue_copies_folder(**held);
  }
  if (rows.empty()) return 0;
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  makine::push_exclusive_job(std::string(kChannel));
  marks.exclusive = true;
  const std::uint64_t generation = state.catalogue_generation.load();
  const std::uint64_t total = rows.size();
  std::uint64_t count = 0, turns = 0;
  std::optional<std::string> stopped;
  const auto progress = [&](std::uint64_t done, std::uint64_t of) {
    makine::report_progress(app.get(), {.current = "", .kind = "proxy", .done = done, .total = of});
  };
  for (std::uint64_t i = 0; !rows.empty(); ++i) {
    // Chosen anew each turn, so a priority list that changes during the run takes effect with the
    // next clip.
    const std::size_t next = take_next(state, rows);
    const uretim::CandidateRow row = std::move(rows[next]);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(next));
    if ((stopped = heavy_copy_stop_gate(state))) break;
    // Interactive media work and transfers go first; a still frame alone does not hold the job.
    while (state.user_jobs_running.load() != 0 && !stopped) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Asked again every 200 ms, so a stop also ends the wait.
      stopped = heavy_copy_stop_gate(state);
    }
    if (stopped || state.catalogue_generation.load() != generation) break;
    // An unreachable clip is passed over without a failure, yet still counts as a turn.
    if (!makine::clip_file_unreachable(row.path)) {
      const EndRunsIfVolumeStops watch(row.path);
      if (make_one_heavy_copy(app, state, row, folder, generation)) ++count;
    }
    turns = i + 1;
    // Reports the first clip, every third one after it and the last: for five clips at 1, 4 and 5.
    if (i % 3 == 0 || i + 1 == total) progress(i + 1, total);
  }
  if (stopped) write_log_line(kLogInfo, fill_in("önizleme kopyası işi durdu: {}", *stopped));
  // An early end reports the turns made as the total, so the progress closes: a stop after 2 of 5
  // clips gives 2 of 2.
  if (turns < total) progress(turns, turns);
  write_log_line(kLogInfo, fill_in("{}/{} ağır klip kopyası hazır", count, total));
  return count;
}

std::expected<void, std::string> start_heavy_copies(std::shared_ptr<app::App> app) {
  return app::spawn_detached("ağır-klip-kopyaları", [app] {
    auto state = app ? app->try_state() : nullptr;
    if (!state) return;
    auto made = make_heavy_clip_copies(app, *state);
    if (!made)
      write_log_line(kLogWarning, fill_in("ağır klip kopyaları üretilemedi: {}", made.error()));
    else if (*made > 0)
      write_log_line(kLogInfo, fill_in("ağır klip kopyaları: {} hazır", *made));
  });
}

void start_heavy_copies_after_startup(std::shared_ptr<app::App> app, std::chrono::seconds delay) {
  auto started = app::spawn_detached("ağır-klip-açılış", [app, delay] {
    // sleep_for sleeps again for the rest after an interruption.
    std::this_thread::sleep_for(delay);
    // Asked for after the sleep, since the state may be gone or only just there by then.
    auto state = app ? app->try_state() : nullptr;
    if (!state) return;
    if (auto made = make_heavy_clip_copies(app, *state); !made)
      write_log_line(kLogWarning,
                     fill_in("ağır klip kopyaları (açılış) üretilemedi: {}", made.error()));
  });
  if (!started)
    write_log_line(kLogWarning,
                   fill_in("ağır klip kopyaları (açılış) üretilemedi: {}", started.error()));
}

}  // namespace corvak::uretim
