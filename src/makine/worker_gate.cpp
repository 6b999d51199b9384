/*
 * Decides whether a channel's worker may start a pass now, and writes the reason for a refusal
 * into the channel-state table. worker_may_run looks through the gates in a fixed order and
 * changes no lock; take_analysis_turn afterwards takes the flag that keeps two passes apart, so a
 * yes from the first can still lose the turn. The order among channels comes from
 * visual_has_precedence during warm-up and from channel_ahead_of after it. The yield timers and
 * pass durations live in the channel-state table under its own lock, the exclusive jobs in a list
 * under a separate mutex.
 */
#include "makine/worker_gate.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "makine/candidates.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "makine/failures.h"
#include "makine/gate_readings.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "surec/programs.h"

namespace corvak::makine {
namespace {
std::atomic<bool> g_catalogue_reset{false};
std::mutex g_exclusive_mutex;
std::vector<std::string> g_exclusive_jobs;

bool battery_low() {
  const BatteryState b = battery_state();
  // An unknown percentage counts as not low, and so does a charge exactly at the threshold.
  return b.on_battery && b.percent && *b.percent < kBatteryThresholdPercent;
}

// Besides answering, this refreshes the cached copy of the switch, so an availability check that
// gets this far also updates the cache.
bool switch_on(app::AppState& state, std::string_view channel) {
  const bool on = channel_enabled(state, channel);
  cache_channel_enabled(channel, on);
  return on;
}
}  // namespace

bool channel_runnable(app::AppState& state, std::string_view channel) {
  return !state.stop_passes.load() && !is_channel_paused(channel) &&
         channel_enabled(state, channel) && channel_available(state, channel);
}

void set_catalogue_reset_running(bool running) {
  g_catalogue_reset.store(running);
  // Only lowering the flag needs a wake: workers refused during the reset would otherwise sleep
  // out their cycle. Raising it takes effect at the next worker_may_run.
  if (!running) wake_analysis_workers();
}

bool catalogue_reset_running() { return g_catalogue_reset.load(); }

void worker_sleep(std::string_view channel, std::uint64_t seconds) {
  // When a wake has already come, the channel keeps its last state in the table instead of being
  // shown as sleeping.
  if (!worker_woken_since_last_look()) {
    set_channel_state(channel, "uyuyor", std::nullopt, std::nullopt, std::nullopt,
                      mono_now() + std::chrono::seconds(seconds));
  }
  (void)sleep_unless_woken(std::chrono::seconds(seconds));
}

bool channel_tools_ready(std::string_view channel) {
  if (channel == "gorsel") return embedder_program_path() && visual_model_ready();
  if (channel == "konusma") {
    // whisper-cli lies beside the application like the other helpers.
    return std::filesystem::exists(resolve_helper_program("whisper-cli")) && speech_model_ready() &&
           std::filesystem::exists(vad_model_path());
  }
  if (channel == "ocr") return std::filesystem::exists(resolve_helper_program("corvak-ocr"));
  return false;
}

bool channel_available(app::AppState& state, std::string_view channel) {
  // A resting channel is turned away before its switch or files are looked at, so the cached
  // switch value is not refreshed in that case.
  if (channel_resting(channel)) return false;
  return switch_on(state, channel) && channel_tools_ready(channel);
}

// Gives "gorsel" the turn while it is still warming up: it must be able to run, have a backlog and
// have fewer than three recorded durations. From the third duration on, warmup_allowance is empty
// and this precedence ends.
std::optional<std::string_view> visual_has_precedence(app::AppState& state) {
  if (state.stop_passes.load() || (pause_bits() & kPauseGorsel)) return std::nullopt;
  if (!channel_enabled(state, "gorsel") || !channel_available(state, "gorsel")) return std::nullopt;
  if (!load_channel_backlog(state, "gorsel") || !warmup_allowance("gorsel")) return std::nullopt;
  return "gorsel";
}

bool user_is_idle() {
  const std::uint64_t reference = user_activity_reference_ms();
  const std::uint64_t now = wall_ms();
  // The values are unsigned, so a wall clock set back must not be subtracted: with now 5000 and
  // reference 8000 the result is 0, meaning not idle, instead of a huge span.
  return (now > reference ? now - reference : 0) >= kUserActivityWindowMs;
}

std::optional<std::string_view> channel_ahead_of(app::AppState& state, std::string_view channel,
                                                 bool idle) {
  if (channel != "ocr" && channel != "konusma") return std::nullopt;
  // "gorsel" goes ahead only while the user is active; "konusma" goes ahead of "ocr" either way.
  // The backlog test keeps a channel with nothing to do from holding the others back.
  if (!idle && channel_runnable(state, "gorsel") && load_channel_backlog(state, "gorsel"))
    return "gorsel";
  if (channel == "konusma") return std::nullopt;
  if (channel_runnable(state, "konusma") && load_channel_backlog(state, "konusma"))
    return "konusma";
  return std::nullopt;
}

// Bounds how long a channel gives way. The first call starts the timer and answers true; at 599 s
// it is still true; at 600 s it answers false and clears the timer, so the next wait gets a full
// 600 s again. An unknown channel or an unavailable table answers true.
bool keep_yielding(std::string_view channel) {
  const auto name = channel_name(channel);
  if (!name) return true;
  auto table = channel_state_table().lock();
  if (!table) return true;
  auto it = (*table)->find(*name);
  if (it == (*table)->end()) {
    // A channel without a row gets one here, since the timer has to be stored somewhere between
    // calls.
    ChannelState fresh;
    fresh.hal_ani = mono_now();
    it = (*table)->emplace(std::string(*name), std::move(fresh)).first;
  }
  auto& since = it->second.yield_since;
  if (!since) {
    since = mono_now();
    return true;
  }
  if (mono_now() - *since < std::chrono::seconds(600)) return true;
  since.reset();
  return false;
}

void clear_yield_timer(std::string_view channel) {
  const auto name = channel_name(channel);
  if (!name) return;
  auto table = channel_state_table().lock();
  if (!table) return;
  if (auto it = (*table)->find(*name); it != (*table)->end()) it->second.yield_since.reset();
}

std::optional<std::string> busy_worker_name() {
  // The table's lock ends with this block, before the job mutex is taken, so the two are not held
  // together here. A channel at work is named before an exclusive job.
  if (auto table = channel_state_table().lock()) {
    for (const auto& [name, st] : **table) {
      if (st.hal == "aciliyor" || st.hal == "calisiyor") return name;
    }
  }
  std::lock_guard l(g_exclusive_mutex);
  if (!g_exclusive_jobs.empty()) return g_exclusive_jobs.back();
  return std::nullopt;
}

void push_exclusive_job(std::string name) {
  std::lock_guard l(g_exclusive_mutex);
  g_exclusive_jobs.push_back(std::move(name));
}

void pop_exclusive_job(std::string_view name) {
  std::lock_guard l(g_exclusive_mutex);
  for (auto it = g_exclusive_jobs.rbegin(); it != g_exclusive_jobs.rend(); ++it) {
    if (*it == name) {
      // erase needs a forward iterator, and base() of a reverse one points one element past it,
      // hence the next. The newest match goes: popping "a" from a, b, a leaves a, b.
      g_exclusive_jobs.erase(std::next(it).base());
      return;
    }
  }
}

// Counts down from three by recorded durations: none gives 3, two give 1, three or more give an
// empty result, which means no warm-up limit. A channel not yet in the table gets the full 3.
std::optional<std::uint64_t> warmup_allowance(std::string_view channel) {
  const auto name = channel_name(channel);
  if (!name) return std::nullopt;
  auto table = channel_state_table().lock();
  if (!table) return 3;
  auto it = (*table)->find(*name);
  if (it == (*table)->end()) return 3;
  const std::size_t n = it->second.sureler.size();
  if (n >= 3) return std::nullopt;
  return 3 - n;
}

app::FlagHold take_analysis_turn(app::AppState& state, std::string_view channel) {
  auto turn = app::FlagHold::try_take(state.analysis_round_lock);
  if (!turn) {
    // The name is passed on as a view into this string, so it must live until set_channel_state
    // has returned.
    const auto busy = busy_worker_name();
    set_channel_state(channel, "bekliyor", "sira",
                      busy ? std::optional<std::string_view>(*busy) : std::nullopt);
  }
  return turn;
}

bool worker_may_run(app::AppState& state, std::string_view channel) {
  auto refuse = [&](std::string_view hal, std::optional<std::string_view> neden = {},
                    std::optional<std::string_view> neden_kanal = {}) {
    set_channel_state(channel, hal, neden, neden_kanal);
    return false;
  };
  if (g_catalogue_reset.load()) return refuse("bekliyor", "sifirlama");
  if (!channel_available(state, channel)) {
    // channel_available folds several causes into one answer, so resting is asked again to pick
    // the reason. Missing program or model files are shown as "kapali", like a switch that is off.
    return channel_resting(channel) ? refuse("bekliyor", "ariza") : refuse("bekliyor", "kapali");
  }
  if (state.stop_passes.load() || is_channel_paused(channel) || !channel_enabled(state, channel))
    return refuse("durdu");
  if (!load_channel_backlog(state, channel)) return refuse("bosta");
  if (battery_low()) return refuse("bekliyor", "pil");
  if (user_work_running(state)) {
    return refuse("bekliyor", state.mutation_running.load() ? "tasima" : "onizleme");
  }
  if (state.analysis_rounds_running.load() != 0) {
    const auto busy = busy_worker_name();
    return refuse("bekliyor", "sira", busy ? std::optional<std::string_view>(*busy) : std::nullopt);
  }
  // Others are refused here without touching the yield timer, so the 600 s bound does not apply
  // while "gorsel" warms up.
  if (visual_has_precedence(state)) {
    if (channel == "gorsel") {
      clear_yield_timer(channel);
      return true;
    }
    return refuse("bekliyor", "sira", "gorsel");
  }
  const auto ahead = channel_ahead_of(state, channel, user_is_idle());
  if (!ahead) {
    clear_yield_timer(channel);
    return true;
  }
  if (*ahead == "gorsel") return refuse("bekliyor", "sira", "gorsel");
  // Only "ocr" behind "konusma" gets here, as a wait for "gorsel" was refused above. Once the
  // timer runs out, "ocr" may run although "konusma" still has a backlog.
  if (keep_yielding(channel)) return refuse("bekliyor", "sira", *ahead);
  clear_yield_timer(channel);
  return true;
}

void report_worker_progress(app::AppState& state, std::string_view channel) {
  end_channel_retry(channel);
  std::optional<ChannelReport> entry;
  if (auto reports = channel_reports().lock()) {
    if (auto it = (*reports)->find(channel); it != (*reports)->end()) {
      entry = it->second;
      (*reports)->erase(it);
    }
  }
  // A pass that stopped short is reported with its done count in both places, so 25 of 40 goes out
  // as 25 and 25. A pass that reached its total is not reported again.
  if (entry && entry->total != 0 && entry->done < entry->total && machine_app()) {
    report_progress(ProgressRecord{"", entry->kind, entry->done, entry->done});
  }
  if (!channel_enabled(state, channel))
    set_channel_state(channel, "bekliyor", "kapali");
  else if (channel_resting(channel))
    set_channel_state(channel, "bekliyor", "ariza");
  else if (state.stop_passes.load() || is_channel_paused(channel))
    set_channel_state(channel, "durdu");
  else if (battery_low())
    set_channel_state(channel, "bekliyor", "pil");
  else
    set_channel_state(channel, "bosta");
}

void reset_worker_gate() {
  g_catalogue_reset.store(false);
  std::lock_guard l(g_exclusive_mutex);
  g_exclusive_jobs.clear();
}

}  // namespace corvak::makine
