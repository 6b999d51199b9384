#pragma once
// A step before a road's command, for a state of the catalogue the command
// acts on (clips rejected first, the analyses switched on): sent through the
// run's driver and waited for, once the run's hang is armed. A step asks
// nothing of a volume, so the hang is never its.
#include <string>

#include <nlohmann/json.hpp>

#include "sweep/sweep_world.h"

namespace corvak::testing {

// Out of the way of the sweep's own request ids (the job's, the stop's and
// the probes', which count up from 1000).
inline constexpr int kStepId = 30;

inline void step_first(SweepWorld& w, const std::string& command, const nlohmann::json& args) {
  w.driver().send({{"id", kStepId}, {"cmd", command}, {"args", args}});
  (void)w.driver().answer(kStepId);
}

// The road's arguments, its clips rejected first.
inline nlohmann::json after_rejecting(SweepWorld& w, nlohmann::json args) {
  step_first(w, "set_state", {{"ids", w.clip_ids()}, {"value", "reject"}});
  return args;
}

}  // namespace corvak::testing
