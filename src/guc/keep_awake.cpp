#include "guc/keep_awake.h"

#include "runtime/log.h"

namespace corvak {

KeepAwake::KeepAwake(std::shared_ptr<SleepInhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}

void KeepAwake::begin() {
  std::lock_guard lock(mutex_);
  ++holds_;
  // A holder that ended by itself (its lock refused, or it was killed) no
  // longer protects anything: it is replaced like a missing one.
  if (held_ && !held_->active()) held_.reset();
  if (held_) return;
  auto acquired = inhibitor_->acquire();
  if (!acquired) {
    write_log_line(kLogWarning, "systemd-inhibit başlatılamadı, bilgisayar boşta uyuyabilir: " + acquired.error());
    return;
  }
  held_ = std::move(*acquired);
  write_log_line(kLogInfo, "uzun iş sürüyor: boşta sistem uykusu engellendi (systemd-inhibit)");
}

void KeepAwake::end() {
  std::lock_guard lock(mutex_);
  if (holds_ > 0) --holds_;
  if (holds_ == 0 && held_) {
    held_->release();
    held_.reset();
  }
}

std::uint64_t KeepAwake::hold_count() const {
  std::lock_guard lock(mutex_);
  return holds_;
}

bool KeepAwake::holding_inhibitor() const {
  std::lock_guard lock(mutex_);
  return held_ != nullptr;
}

KeepAwake& process_keep_awake() {
  static KeepAwake keep_awake(std::make_shared<SystemdSleepInhibitor>());
  return keep_awake;
}

void keep_awake_begin() { process_keep_awake().begin(); }
void keep_awake_end() { process_keep_awake().end(); }

}  // namespace corvak
