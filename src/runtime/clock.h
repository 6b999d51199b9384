#pragma once
// The clock readings every module takes: the wall clock in whole seconds for
// records and stamps, and a steady clock's run in milliseconds for timings.
#include <chrono>
#include <cstdint>

namespace corvak {
inline namespace runtime {

// Seconds since 1970 by the wall clock; 0 for a clock set before it.
inline std::int64_t wall_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Whole milliseconds since `start`.
inline std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The same with the fraction kept, for timings reported below a millisecond.
inline double fractional_ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace runtime
}  // namespace corvak
