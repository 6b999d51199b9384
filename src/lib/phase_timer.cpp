/*
 * Times the start-up phase by phase with a clock the caller may replace; each mark starts the next
 * phase, while the total runs from construction to the moment final_line is called.
 */
#include "lib/phase_timer.h"
#include "runtime/fill.h"

namespace corvak::lib {

namespace {
std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  if (d.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
}  // namespace

// Members are initialised in the order of their declaration, so clock_ must stay declared before
// t0_, which calls it.
PhaseTimer::PhaseTimer(Clock clock) : clock_(std::move(clock)), t0_(clock_()), last_(t0_) {}

void PhaseTimer::mark(std::string_view phase) {
  const auto now = clock_();
  // Cut, not rounded: 1.9 ms is listed as 1ms and 0.9 ms is left out, so the listed phases can add
  // up to less than the total.
  const std::int64_t ms = whole_ms(now - last_);
  last_ = now;
  if (ms > 0) phases_.push_back(fill_in("{} {}ms", phase, ms));
}

std::string PhaseTimer::final_line() const {
  std::string list;
  for (const auto& p : phases_) {
    if (!list.empty()) list += " · ";
    list += p;
  }
  if (list.empty()) list = "hepsi 1ms altı";
  return fill_in("açılış {}ms — {}", whole_ms(clock_() - t0_), list);
}

}  // namespace corvak::lib
