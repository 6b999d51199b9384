#pragma once
// The questions an analysis worker asks before each clip: is the channel
// switched on, must the pass end for the battery, may the channel run now.
// Each answer is also written into the channel's state for the snapshot.
//
//   if (!channel_enabled(state, "ocr")) continue;
//   if (battery_gate("ocr")) break;
//   if (!channel_may_run(state, "ocr")) continue;
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/app_forward.h"
#include "guc/power_state.h"

namespace corvak::db {
class Connection;
}

namespace corvak::makine {

inline constexpr std::uint64_t kUserActivityWindowMs = 120'000;

// The plugin behind a channel: "gorsel" -> "visual", "konusma" -> "speech",
// "ocr" -> "text"; others have none and count as switched on.
std::optional<std::string_view> channel_plugin(std::string_view channel);

bool channel_enabled(app::AppState& state, std::string_view channel);
// The plugin's switch "plugin.<id>.enabled" read on a connection the caller
// holds locked: a stored "0" is off, any other value on. Without a row (or
// when it cannot be read) `go` is off, `speech` and `visual` follow their
// model files, `text` either of them, and every other id is on.
bool plugin_enabled(db::Connection& db, std::string_view plugin);
void cache_channel_enabled(std::string_view channel, bool enabled);

// The battery reading the gate uses; tests replace it.
void set_battery_reader(std::function<BatteryState()> reader);
bool battery_gate(std::string_view channel);

// `kullanici_etkilesimi`: the page stamps the latest user interaction.
void note_user_interaction();
// The latest interaction, or the first time anyone asked when none was stamped.
std::uint64_t user_activity_reference_ms();
bool channel_may_run(app::AppState& state, std::string_view channel);
// Work the user waits for runs: a transfer, a plugin run or an interactive
// media command (`user_jobs_running`), or preview work alone, such as a
// still frame (`foreground_requests`). The background gates hold back for both.
bool user_work_running(const app::AppState& state);

// Tests only.
void reset_gates();

}  // namespace corvak::makine
