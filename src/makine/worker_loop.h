#pragma once
// The loop of an analysis worker's thread ("gorsel", "ocr"): every cycle it
// waits, then, when the channel may run and the analysis turn is free, runs
// one round within the warm-up allowance and logs what the round did.
//
//   run_analysis_worker(app, {"ocr", 45, "arka plan yazı dizini"},
//                       [](lib::App* app, lib::AppState& state, auto limit) {
//                         return WorkerRound{run_round(app, state, limit), true};
//                       });
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_forward.h"
#include "guc/keep_awake.h"

namespace corvak::makine {

struct AnalysisWorker {
  std::string_view channel;
  std::uint64_t cycle_seconds = 0;
  std::string_view log_label;  // "<label>: <n> klip" and "<label>: <error>"
};

struct WorkerRound {
  std::expected<std::uint64_t, std::string> handled;  // clips done, or an error text
  // false when a gate ended the round before any clip was read: waking the
  // workers then would only wake this one again.
  bool worked = true;
};

using WorkerRoundRun =
    std::function<WorkerRound(app::App*, app::AppState&, std::optional<std::uint64_t> limit)>;

// Held for the whole of one round: the machine stays awake, and when the
// round ends, however it ends, the channel's progress is reported and
// `at_end` gets the round's start (for the channel's own time records).
class AnalysisRoundScope {
 public:
  using Clock = std::chrono::steady_clock;
  AnalysisRoundScope(app::AppState& state, std::string_view channel,
                     std::function<void(Clock::time_point started)> at_end);
  ~AnalysisRoundScope();
  AnalysisRoundScope(const AnalysisRoundScope&) = delete;
  AnalysisRoundScope& operator=(const AnalysisRoundScope&) = delete;

 private:
  Clock::time_point started_ = Clock::now();
  KeepAwakeHold awake_;
  app::AppState& state_;
  std::string_view channel_;
  std::function<void(Clock::time_point)> at_end_;
};

// Never returns while the application lives; returns once it is gone. A
// short warm-up round that worked hands the turn on at once.
void run_analysis_worker(const std::weak_ptr<app::App>& app, const AnalysisWorker& worker,
                         const WorkerRoundRun& round);

}  // namespace corvak::makine
