#pragma once
// The per-stage performance counters that the performance ledger and reports
// read: runs and total milliseconds of each measured stage, without a lock.
#include <chrono>
#include <string_view>

#include "db/probe_worker.h"

namespace corvak {

// The counters of "probe", "hash" and any other stage name; one cell per
// name for the life of the process.
db::StageCounter& performance_stage(std::string_view stage);

// Adds one run and the time since `started` to the stage.
void count_stage_run(db::StageCounter& stage, std::chrono::steady_clock::time_point started);

}  // namespace corvak
