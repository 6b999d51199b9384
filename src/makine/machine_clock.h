#pragma once
// The two clocks of the analysis machine. Records and throttles count wall
// time in milliseconds since the Unix epoch; waits and expiries count the
// monotonic clock. Both are replaceable so that tests can drive the minute-
// and quarter-hour rules by hand.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/manual_clock.h"

namespace corvak::makine {

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t wall_ms();
MonotonicClock::time_point mono_now();

// Tests only: nothing restores the system clocks.
void set_wall_clock(std::function<std::uint64_t()> clock);
void set_mono_clock(std::shared_ptr<const MonotonicClock> clock);
void reset_clocks();

}  // namespace corvak::makine
