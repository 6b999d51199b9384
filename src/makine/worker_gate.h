#pragma once
// The turn and gate every analysis worker ("gorsel", "konusma", "ocr") goes
// through before each pass. A body runs:
//
//   worker_sleep("ocr", 45);
//   for (;;) {
//     worker_sleep("ocr", 45);
//     if (!worker_may_run(state, "ocr")) continue;
//     auto pass = take_analysis_turn(state, "ocr");
//     if (!pass) continue;
//     CountedScope exclusive(state.analysis_rounds_running);
//     run_pass(warmup_allowance("ocr"));
//     report_worker_progress(state, "ocr");
//   }
//
// Refusals are written into the channel-state table for the machine panel.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::app {
struct AppState;
class FlagHold;
}  // namespace corvak::app

namespace corvak::makine {

// Raised while a backup is restored or the catalogue reset (with stop_passes).
void set_catalogue_reset_running(bool running);
bool catalogue_reset_running();

void worker_sleep(std::string_view channel, std::uint64_t seconds);
bool worker_may_run(app::AppState& state, std::string_view channel);
bool channel_available(app::AppState& state, std::string_view channel);
// The channel's helper program and model files are in place, whatever its switch says.
bool channel_tools_ready(std::string_view channel);
// Switched on, present, not paused and not stopping: it could take a turn now.
bool channel_runnable(app::AppState& state, std::string_view channel);
std::optional<std::string_view> visual_has_precedence(app::AppState& state);
// 120000 ms after the last interaction (or the first test when none).
bool user_is_idle();
std::optional<std::string_view> channel_ahead_of(app::AppState& state, std::string_view channel,
                                                 bool idle);
bool keep_yielding(std::string_view channel);
void clear_yield_timer(std::string_view channel);
std::optional<std::string> busy_worker_name();
// The one analysis turn for a pass of the channel's worker; empty, with the
// channel shown as waiting for the worker that holds it, when it is taken.
app::FlagHold take_analysis_turn(app::AppState& state, std::string_view channel);
// Exclusive jobs that are not channels ("kopya" while a heavy-clip copy runs).
void push_exclusive_job(std::string name);
void pop_exclusive_job(std::string_view name);
std::optional<std::uint64_t> warmup_allowance(std::string_view channel);
void report_worker_progress(app::AppState& state, std::string_view channel);

// Tests only.
void reset_worker_gate();

}  // namespace corvak::makine
