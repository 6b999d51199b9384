/*
 * Runs the background defect scan: a sleeping loop starts a pass when the gate is open and no user
 * job runs. A pass reads source rows and candidates under short catalogue locks, gives way if
 * another channel has work, then measures the clips one by one without holding the lock. Each
 * result is stored under a fresh lock and announced only after it was written. The catalogue
 * generation taken at the start ties the candidate ids to the catalogue they came from.
 */
#include "defo/worker.h"

#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_state.h"
#include "db/file_rows.h"
#include "defo/analiz/decode.h"
#include "defo/gate.h"
#include "defo/store.h"
#include "makine/bookkeeping.h"
#include "makine/candidates.h"
#include "makine/coverage.h"
#include "makine/engines.h"
#include "makine/failures.h"
#include "makine/gate_readings.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "onbellek/catalogue_pass.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "transcribe/moment_writers.h"
#include "yuz/face_store.h"

namespace corvak::defo {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kChannel = "defo";
constexpr std::string_view kPoisoned = kPoisonedLock;

bool runnable(app::AppState& state, std::uint8_t pause_bit, std::string_view channel) {
  return !state.stop_passes.load() && (makine::pause_bits() & pause_bit) == 0 &&
         makine::channel_enabled(state, channel);
}

// The tests run in order and stop at the first that fails, so the backlog is loaded only once the
// channel, the program and both models are known to be ready.
bool speech_pending(app::AppState& state) {
  if (!runnable(state, makine::kPauseKonusma, "konusma") || makine::channel_resting("konusma"))
    return false;
  bool on = false;
  // The lock lives for this statement alone; the file and backlog checks below run without it.
  if (auto db = state.catalogue.lock()) on = makine::plugin_enabled(**db, "speech");
  makine::cache_channel_enabled("konusma", on);
  return on && makine::find_whisper_program() && makine::speech_model_ready() &&
         std::filesystem::exists(makine::vad_model_path()) &&
         makine::load_channel_backlog(state, "konusma");
}

// The format decides the digits: 135.0 with "%.0f" gives "135", and 12.34 with "%.1f" gives
// "12.3".
std::string one_decimal(double v, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Logs the text and returns a result with nothing stored, so it suits failures before the first
// clip; later ones must keep the count already reached.
DefectPass pass_failed(const std::string& text) {
  write_log_line(kLogWarning, fill_in("defo taraması: {}", text));
  return {0, true};
}

}  // namespace

bool is_dataless_file(const std::string&) { return false; }

bool other_channels_pending(app::AppState& state) {
  if (runnable(state, makine::kPauseGorsel, "gorsel") &&
      makine::channel_available(state, "gorsel") && makine::load_channel_backlog(state, "gorsel"))
    return true;
  if (speech_pending(state)) return true;
  return runnable(state, makine::kPauseOcr, "ocr") && makine::channel_available(state, "ocr") &&
         makine::load_channel_backlog(state, "ocr");
}

// Polls until no user job runs. It also returns once stop_passes is set, so the caller must test
// the gate afterwards.
void wait_for_foreground_jobs(app::AppState& state) {
  while (state.user_jobs_running.load() > 0 && !state.stop_passes.load())
    std::this_thread::sleep_for(200ms);
}

void wait_for_preview_renders(app::AppState& state) {
  while (state.foreground_requests.load() > 0 && !state.stop_passes.load())
    std::this_thread::sleep_for(60ms);
}

bool defect_pass_skipped(app::AppState& state) {
  return defect_stop_reason(state).has_value() || state.user_jobs_running.load() > 0;
}

DefectPass run_defect_pass(app::App& app, app::AppState& state) {
  // Taken before any row is read, so a catalogue change at any later point of the pass shows as a
  // different number.
  const std::uint64_t generation = state.catalogue_generation.load();
  std::vector<db::SourceRow> sources;
  {
    auto db = state.catalogue.lock();
    if (!db) return pass_failed(std::string(kPoisoned));
    auto rows = db::load_source_rows(**db);
    if (!rows) return pass_failed(rows.error().message);
    sources = std::move(*rows);
  }
  // Works on the copied rows between the two lock scopes, so the catalogue is free while the
  // volumes are looked at.
  const auto roots = makine::unreachable_volume_roots(sources);
  std::vector<DefectCandidate> candidates;
  {
    auto db = state.catalogue.lock();
    if (!db) return pass_failed(std::string(kPoisoned));
    auto rows = defect_candidates(**db, roots, makine::unreachable_file_ids(kChannel));
    if (!rows) return pass_failed(rows.error().message);
    candidates = std::move(*rows);
  }
  // An empty result is not a failure; the worker then takes its longer wait.
  if (candidates.empty() || other_channels_pending(state)) return {};

  onbellek::CataloguePassScope pass(state);
  const auto started = makine::mono_now();
  DefectPass result;
  std::int64_t total_ms = 0;
  for (const auto& c : candidates) {
    wait_for_foreground_jobs(state);
    wait_for_preview_renders(state);
    // Must follow both waits: they can last long, and they also end on stop_passes, which this
    // test turns into a stop.
    if (const auto reason = defect_stop_reason(state)) {
      write_log_line(kLogInfo, fill_in("defo taraması durdu: {}", *reason));
      break;
    }
    if (makine::clip_file_unreachable(c.path) || is_dataless_file(c.path)) {
      makine::note_unreachable_clip(kChannel, c.id);
      continue;
    }
    // The lambda limits the watch to the measurement; it is destroyed before the outcome is looked
    // at or stored.
    const defo::analiz::DefectOutcome outcome = [&] {
      const EndRunsIfVolumeStops watch(c.path);
      return defo::analiz::measure_clip_defects(c.path, c.duration_ms, state);
    }();
    // Comes before any use of the outcome, because after a catalogue change c.id could name
    // another file, and both a failure count and ranges would land on it.
    if (state.catalogue_generation.load() != generation) break;
    if (outcome.kind == defo::analiz::DefectOutcome::Kind::Stopped) break;
    if (outcome.kind == defo::analiz::DefectOutcome::Kind::Failed) {
      makine::note_unreachable_clip(kChannel, c.id);
      // The volume went away during the analysis: not the clip's fault.
      if (makine::clip_file_unreachable(c.path)) continue;
      write_log_line(kLogWarning, fill_in("defo: klip {} taranamadı: {}", c.id, outcome.failure));
      if (auto db = state.catalogue.lock())
        (void)makine::count_analysis_failure(**db, c.id, kChannel, outcome.failure);
      continue;
    }
    {
      auto db = state.catalogue.lock();
      if (!db) {
        (void)pass_failed(std::string(kPoisoned));
        // Set by hand so that earlier clips still count: after two stored clips the result is 2
        // and failed, not 0 and failed.
        result.failed = true;
        break;
      }
      const auto stored = store_defects(**db, c.id, outcome.ranges);
      transcribe::log_warning_with_error(kChannel, c.id, stored);
      // A write that did not land leaves the clip a candidate; announcing it
      // would point the page at ranges that are not there.
      if (!stored) continue;
      (void)yuz::clear_channel_failure(**db, c.id, kChannel);
    }
    // The lock's scope has closed here, so listeners are told while this thread no longer holds
    // the catalogue.
    ++result.stored;
    app.emit("defolar-hazir", nlohmann::json{{"id", c.id}});
    total_ms += c.duration_ms;
  }
  // Reached after a break as well, so a pass cut short still reports what it stored. Clips of
  // 90000 and 45000 ms are logged as 135 seconds of footage.
  if (result.stored > 0) {
    const double seconds = std::chrono::duration<double>(makine::mono_now() - started).count();
    write_log_line(kLogInfo, fill_in("defo: {} klip ({} sn görüntü) {} sn'de tarandı",
                                     result.stored, one_decimal(double(total_ms) / 1000, "%.0f"),
                                     one_decimal(seconds, "%.1f")));
  }
  return result;
}

void defect_worker(std::weak_ptr<app::App> weak) {
  (void)makine::sleep_unless_woken(90s);
  if (!ffmpeg_available()) return;
  for (;;) {
    std::chrono::seconds wait = 60s;
    // The strong pointer ends with this block, before the sleep, so the waiting thread does not
    // keep the app alive.
    if (auto app = weak.lock()) {
      if (auto state = app->try_state(); state && !defect_pass_skipped(*state))
        if (run_defect_pass(*app, *state).stored > 0) wait = 5s;
    }
    (void)makine::sleep_unless_woken(wait);
  }
}

}  // namespace corvak::defo
