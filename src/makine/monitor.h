#pragma once
// The machine monitor (thread "corvak-makine-nabiz"): every 2 s while work
// runs (6 s when idle) it publishes the background and power blocks of the
// snapshot, saves the pause bits and, while heavy work runs, measures the
// memory of the application and of its helpers from /proc.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "makine/channel_state.h"
#include "platform/processes.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::makine {

// The application (named "Corvak"), its children and grandchildren, grouped by
// name, MiB each, largest first.
std::vector<ProcessMemory> group_helper_memory(const std::vector<ProcessRow>& rows,
                                               std::uint32_t own_pid);

// "2,3 GB".
std::string format_gigabytes(std::uint64_t mib);
// "2,3 GB — Corvak 1,2 GB · corvak-embedder ×2 1,1 GB" (groups under 50 MiB left out).
std::string describe_helper_memory(std::uint64_t total_mib,
                                   const std::vector<ProcessMemory>& groups);

// The highest total of this run, in MiB.
std::uint64_t memory_peak_mb();
// One measurement (at most every 4000 ms): updates the memory record, logs a
// new peak 250 MiB above the last and too many heavy helpers. The processes
// are read only when a measurement is due.
void measure_helper_memory(const std::function<std::vector<ProcessRow>()>& read_rows,
                           std::uint32_t own_pid);

// The background block: the live counters with the channels' running flags
// corrected from their states, the library block, preview-picture counts
// while no atlas pass reports, and the done/total counts of the switched-on
// analysis channels that are not running. Also used by `makine_durumu`.
ChannelProgress count_pending_work(app::AppState& state);

// What each cycle lets go of once it sat idle, given the wall clock in
// seconds: the scene sense's frame vectors, which start-up installs here.
void set_idle_release(std::function<void(std::uint64_t now_seconds)> release);

// One cycle; true when something changed or work runs (the next sleep is 2 s).
bool run_machine_monitor_cycle(app::AppState& state);
// The longest the first cycle waits for the window's first listing.
inline constexpr std::chrono::seconds kFirstCountWaitLimit{20};
// The thread body; never returns. Its first cycle waits for the window's
// first listing (makine/first_count_gate.h).
void run_machine_monitor();

}  // namespace corvak::makine
