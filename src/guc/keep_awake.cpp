/*
 * Counts the jobs that want the machine awake and keeps at most one sleep inhibition stored for
 * them. begin and end change the count and the holder together under the lock; a failed acquire is
 * only logged, and the next begin tries again.
 */
#include "guc/keep_awake.h"

#include "runtime/log.h"

namespace corvak {
inline namespace guc {

KeepAwake::KeepAwake(std::shared_ptr<SleepInhibitor> inhibitor)
    : inhibitor_(std::move(inhibitor)) {}

void KeepAwake::begin() {
  auto state = state_.lock();
  if (!state) return;
  auto& s = **state;
  // Counted before the inhibitor is tried, so the job's matching end stays balanced even when
  // acquire fails.
  ++s.holds;
  // A holder that ended by itself (its lock refused, or it was killed) no
  // longer protects anything: it is replaced like a missing one.
  if (s.held && !s.held->active()) s.held.reset();
  if (s.held) return;
  auto acquired = inhibitor_->acquire();
  if (!acquired) {
    write_log_line(kLogWarning, "systemd-inhibit başlatılamadı, bilgisayar boşta uyuyabilir: " +
                                    acquired.error());
    return;
  }
  s.held = std::move(*acquired);
  write_log_line(kLogInfo, "uzun iş sürüyor: boşta sistem uykusu engellendi (systemd-inhibit)");
}

void KeepAwake::end() {
  auto state = state_.lock();
  if (!state) return;
  auto& s = **state;
  // An end without a begin leaves the count at 0 instead of wrapping the unsigned value.
  if (s.holds > 0) --s.holds;
  if (s.holds == 0 && s.held) {
    s.held->release();
    s.held.reset();
  }
}

std::uint64_t KeepAwake::hold_count() const {
  auto state = state_.lock();
  return state ? (*state)->holds : 0;
}

// Stays true for a stored holder that ended by itself, until a begin or the last end drops it.
bool KeepAwake::holding_inhibitor() const {
  auto state = state_.lock();
  return state && (*state)->held != nullptr;
}

KeepAwake& process_keep_awake() {
  static KeepAwake keep_awake(std::make_shared<SystemdSleepInhibitor>());
  return keep_awake;
}

void keep_awake_begin() { process_keep_awake().begin(); }
void keep_awake_end() { process_keep_awake().end(); }

}  // namespace guc
}  // namespace corvak
