/*
 * Runs a worker's endless cycle of sleep, gate, turn and round, and reports each round's end
 * through AnalysisRoundScope. The gate and the turn come from the worker gate; a refusal by either
 * leads back to the sleep.
 */
#include "makine/worker_loop.h"

#include "app/app.h"
#include "app/app_state.h"
#include "makine/engines.h"
#include "makine/worker_gate.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {

AnalysisRoundScope::AnalysisRoundScope(app::AppState& state, std::string_view channel,
                                       std::function<void(Clock::time_point)> at_end)
    : state_(state), channel_(channel), at_end_(std::move(at_end)) {}

AnalysisRoundScope::~AnalysisRoundScope() {
  report_worker_progress(state_, channel_);
  if (at_end_) at_end_(started_);
}

void run_analysis_worker(const std::weak_ptr<app::App>& weak, const AnalysisWorker& worker,
                         const WorkerRoundRun& round) {
  for (;;) {
    worker_sleep(worker.channel, worker.cycle_seconds);
    // The application is held only from here to the end of the cycle, so a sleeping worker does
    // not keep it alive.
    auto app = weak.lock();
    if (!app) return;
    auto state = app->try_state();
    if (!state || !worker_may_run(*state, worker.channel)) continue;
    auto turn = take_analysis_turn(*state, worker.channel);
    if (!turn) continue;
    // Declared after the turn, so the count drops before the turn is given back, also when the
    // round throws.
    app::CountedScope running(state->analysis_rounds_running);
    const auto limit = warmup_allowance(worker.channel);
    const WorkerRound done = round(app.get(), *state, limit);
    if (!done.handled)
      write_log_line(kLogWarning, fill_in("{}: {}", worker.log_label, done.handled.error()));
    else if (*done.handled > 0)
      write_log_line(kLogInfo, fill_in("{}: {} klip", worker.log_label, *done.handled));
    if (limit && done.worked) wake_analysis_workers();
  }
}

}  // namespace corvak::makine
