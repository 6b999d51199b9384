#pragma once
// The performance ledger: runs, total milliseconds and pass wall-clock time of
// 17 fixed work stages, kept in atomics without a lock, written to
// performans.tsv in the data folder whenever they change and read back at
// the next start. They never leave the machine.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/probe_worker.h"

namespace corvak::makine {

inline constexpr std::array<std::string_view, 17> kPerfStages = {
    "probe",  "thumb",  "filmstrip", "proxy", "audio",        "speech",
    "ocr",    "visual", "atlas",     "hash",  "visual_kodla", "speech_hazirlik",
    "tarama", "kamera", "oksuz",     "dizin", "link_isaret"};
inline constexpr const char* kPerformanceLedgerFile = "performans.tsv";
inline constexpr const char* kPerformanceLedgerThread = "performans-defteri";

// The counters of a stage of the table; a name outside it gets a row of its
// own that no file or report shows.
db::StageCounter& performance_stage(std::string_view stage);

// Adds one run and the time since `started` to the stage.
void count_stage_run(db::StageCounter& stage, std::chrono::steady_clock::time_point started);

// The position of a stage in the table, checked when the program is built.
consteval std::size_t perf_stage_index(std::string_view stage) {
  for (std::size_t i = 0; i < kPerfStages.size(); ++i)
    if (kPerfStages[i] == stage) return i;
  throw "not a stage of the performance ledger";
}
// Adds one run and the time since `started` to the stage at `index`; an
// index past the table is ignored.
void record_stage_time(std::size_t index, std::chrono::steady_clock::time_point started);
// Adds the time since `started` to the wall-clock total of the stage at
// `index` (the span of a whole pass, beside the per-item runs).
void record_stage_wall_time(std::size_t index, std::chrono::steady_clock::time_point started);

// Adds the span of its own life to the wall-clock total of the stage at
// `index`, so that every way out of a pass counts.
class StageWallClock {
 public:
  explicit StageWallClock(std::size_t index) : index_(index) {}
  StageWallClock(const StageWallClock&) = delete;
  StageWallClock& operator=(const StageWallClock&) = delete;
  ~StageWallClock() { record_stage_wall_time(index_, started_); }

 private:
  std::size_t index_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Milliseconds the text-recognition worker spent in its rounds, kept apart
// from the per-clip "ocr" stage.
std::atomic<std::uint64_t>& text_worker_busy_ms();

// One line per stage in table order: name, count, total_ms, duvar_ms, tabs
// between, a line feed after each.
std::string performance_snapshot_text();
// The snapshot written beside the file and renamed over it; errors ignored.
void write_performance_ledger();
// Adds the numbers of each well-formed line of a known stage to its counters.
void read_performance_ledger(std::string_view text);

struct LedgerTotals {
  std::uint64_t a = 0, b = 0, c = 0;
  bool operator==(const LedgerTotals&) const = default;
};
LedgerTotals performance_ledger_totals(std::string_view stage);

// `perf_report`: [{op, count, total_ms, avg_ms, duvar_ms}] in table order.
nlohmann::ordered_json perf_report();
// Every counter set to 0 (clearing the library does this too).
void reset_perf_counters();
// `reset_perf`: zeroes the counters and writes the file.
void reset_perf();

// One look of the writer thread: writes when the snapshot differs from
// `previous`, which then takes the new text. True when it wrote.
bool performance_ledger_tick(std::string& previous);
// Body of the writer thread: a look every 10 seconds, for the life of the process.
[[noreturn]] void run_performance_ledger(const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace corvak::makine
