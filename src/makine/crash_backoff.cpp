/*
 * Turns one worker's repeated crashes into a growing wait and words the warning for it; `record`
 * comes first, since its result feeds the log line.
 */
#include "makine/crash_backoff.h"

#include <algorithm>

#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {

CrashWait CrashBackoff::record(std::uint64_t now_ms) {
  if (last_ms_ && now_ms > *last_ms_ + 600'000) in_a_row_ = 0;
  const std::uint64_t k = std::min<std::uint64_t>(in_a_row_, 5);
  const std::uint64_t seconds = std::min<std::uint64_t>(30ULL << k, 600);
  // Raised only after the wait is worked out, so a first crash uses k = 0 and waits 30 s, yet is
  // returned as number 1.
  ++in_a_row_;
  last_ms_ = now_ms;
  return {seconds, in_a_row_};
}

std::string worker_crash_line(std::string_view worker, const std::optional<std::string>& why,
                              const CrashWait& wait) {
  return corvak::fill_in(
      "{} işçisi çöktü ({}); kanal durumu sıfırlandı, {} sn sonra yeniden kuruluyor (art arda {}. "
      "kez)",
      worker, why ? *why : std::string("sebep bilinmiyor"), wait.seconds, wait.in_a_row);
}

void log_worker_crash(std::string_view worker, const std::optional<std::string>& why,
                      const CrashWait& wait) {
  write_log_line(kLogWarning, worker_crash_line(worker, why, wait));
}

}  // namespace corvak::makine
