/*
 * Answers whether an analysis channel may work now. channel_may_run weighs visual work going
 * first, work the user waits for, the stop flag and the pause, and ends in channel_enabled, which
 * keeps each plugin switch for five seconds to spare the catalogue. battery_gate is a separate
 * question and writes the waiting state itself. g_mutex guards the cached switches and the battery
 * reader; the two activity times are atomics.
 */
#include "makine/gates.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app_state.h"
#include "db/settings.h"
#include "makine/candidates.h"
#include "makine/channel_state.h"
#include "makine/gate_readings.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace {

struct EnabledSlot {
  bool enabled = true;
  MonotonicClock::time_point read_at;
};

std::mutex g_mutex;
std::array<std::optional<EnabledSlot>, 3> g_enabled;
std::function<BatteryState()> g_battery;
std::atomic<std::uint64_t> g_last_interaction_ms{0};
std::atomic<std::uint64_t> g_first_reference_ms{0};

std::optional<std::size_t> slot_index(std::string_view channel) {
  if (channel == "gorsel") return 0;
  if (channel == "konusma") return 1;
  if (channel == "ocr") return 2;
  return std::nullopt;
}

}  // namespace

std::uint64_t user_activity_reference_ms() {
  const std::uint64_t stamped = g_last_interaction_ms.load();
  if (stamped != 0) return stamped;
  std::uint64_t first = g_first_reference_ms.load();
  if (first == 0) {
    std::uint64_t now = wall_ms();
    // Zero stands for unset, so it must not be stored as a time.
    if (now == 0) now = 1;
    // When several threads ask first at once, one store wins and the reload gives them all the
    // same reference.
    g_first_reference_ms.compare_exchange_strong(first, now);
    first = g_first_reference_ms.load();
  }
  return first;
}

std::optional<std::string_view> channel_plugin(std::string_view channel) {
  if (channel == "gorsel") return "visual";
  if (channel == "konusma") return "speech";
  if (channel == "ocr") return "text";
  return std::nullopt;
}

void cache_channel_enabled(std::string_view channel, bool enabled) {
  const auto index = slot_index(channel);
  if (!index) return;
  std::lock_guard l(g_mutex);
  g_enabled[*index] = EnabledSlot{enabled, mono_now()};
}

bool plugin_enabled(db::Connection& db, std::string_view plugin) {
  // Only the one character "0" is off: an empty value or "false" is on.
  if (const auto stored = db::read_setting(db, fill_in("plugin.{}.enabled", plugin)))
    return *stored != "0";
  if (plugin == "go") return false;
  if (plugin == "speech") return speech_model_ready();
  if (plugin == "visual") return visual_model_ready();
  if (plugin == "text") return speech_model_ready() || visual_model_ready();
  return true;
}

// A value read at 0 s serves until just under 5 s. After that a busy catalogue returns the old
// value without renewing read_at, so the next call tries again instead of waiting.
bool channel_enabled(app::AppState& state, std::string_view channel) {
  const auto plugin = channel_plugin(channel);
  if (!plugin) return true;
  std::optional<EnabledSlot> slot;
  {
    std::lock_guard l(g_mutex);
    // channel_plugin and slot_index know the same three names; one added only to the first would
    // make this dereference an empty optional.
    slot = g_enabled[*slot_index(channel)];
  }
  if (slot && mono_now() - slot->read_at < std::chrono::seconds(5)) return slot->enabled;
  // Before the switch was ever read, a busy catalogue must not let a channel
  // the user turned off run a round: only a reading once made may stand in.
  const bool fallback = slot ? slot->enabled : false;
  auto db = state.catalogue.try_lock();
  if (!db) return fallback;
  const bool enabled = plugin_enabled(**db, *plugin);
  db.reset();
  cache_channel_enabled(channel, enabled);
  return enabled;
}

void set_battery_reader(std::function<BatteryState()> reader) {
  std::lock_guard l(g_mutex);
  g_battery = std::move(reader);
}

namespace {
BatteryState read_battery() {
  std::function<BatteryState()> reader;
  {
    std::lock_guard l(g_mutex);
    // Copied so that the reader runs without g_mutex, and may be slow or replaced meanwhile.
    reader = g_battery;
  }
  return reader ? reader() : battery_state();
}
}  // namespace

bool battery_below_threshold() {
  const BatteryState battery = read_battery();
  // An unknown charge, or one exactly at the threshold, does not count as below.
  return battery.on_battery && battery.percent && *battery.percent < kBatteryThresholdPercent;
}

bool battery_gate(std::string_view channel) {
  if (!battery_below_threshold()) return false;
  set_channel_state(channel, "bekliyor", "pil");
  write_log_line(kLogInfo, fill_in("{}: pil eşiğin altına indi, tur bitiriliyor", channel));
  return true;
}

void note_user_interaction() { g_last_interaction_ms.store(wall_ms()); }

bool user_work_running(const app::AppState& state) {
  return state.user_jobs_running.load() != 0 || state.foreground_requests.load() != 0;
}

bool channel_may_run(app::AppState& state, std::string_view channel) {
  if (channel != "gorsel") {
    const std::uint64_t reference = user_activity_reference_ms();
    const std::uint64_t now = wall_ms();
    // A clock set back gives 0 and counts as active instead of wrapping to a huge number. An
    // interaction at 1,000,000 ms and a question at 1,090,000 give 90,000, inside the 120,000
    // window; at 1,120,000 it has passed.
    const std::uint64_t since = now > reference ? now - reference : 0;
    // Visual work goes first while the user is active, but only visual work
    // that can run: without its model the others would wait for nothing.
    if (since < kUserActivityWindowMs && channel_runnable(state, "gorsel") &&
        load_channel_backlog(state, "gorsel")) {
      set_channel_state(channel, "bekliyor", "sira", "gorsel");
      return false;
    }
  }
  if (user_work_running(state)) {
    set_channel_state(channel, "bekliyor", state.mutation_running.load() ? "tasima" : "onizleme");
    // Blocks the calling worker, looking again every 200 ms; the stop flag is part of the
    // condition so that a stop need not wait for the user's work.
    while (user_work_running(state) && !state.stop_passes.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (state.stop_passes.load()) return false;
  // Pause and switch are read after the wait, so a change made during it counts.
  if (is_channel_paused(channel)) return false;
  return channel_enabled(state, channel);
}

void reset_gates() {
  std::lock_guard l(g_mutex);
  g_enabled = {};
  g_battery = nullptr;
  g_last_interaction_ms.store(0);
  g_first_reference_ms.store(0);
}

}  // namespace corvak::makine
