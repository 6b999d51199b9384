/*
 * Keeps an engine's start settings behind a mutex and hands out copies whose empty members fall
 * back to the real lookups.
 */
#include "makine/engine_environment.h"

#include "guc/power_state.h"
#include "surec/programs.h"

namespace corvak::makine {

void EngineEnvironmentSlot::set(EngineEnvironment environment) {
  std::lock_guard l(mutex_);
  environment_ = std::move(environment);
}

EngineEnvironment EngineEnvironmentSlot::current() const {
  EngineEnvironment env;
  {
    std::lock_guard l(mutex_);
    env = environment_;
  }
  // Filled in on the copy, so the slot keeps its empty members.
  if (!env.program) env.program = [] { return embedder_program_path(); };
  if (!env.power_pressure) env.power_pressure = [] { return power_pressure().has_value(); };
  return env;
}

}  // namespace corvak::makine
