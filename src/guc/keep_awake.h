#pragma once
// Counted keep-awake holds: the first job that wants the machine awake starts
// one inhibitor, the last one to finish stops it. Failures only cost the
// protection against sleep and never reach the job.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sleep_inhibitor.h"

namespace corvak {

class KeepAwake {
 public:
  explicit KeepAwake(std::shared_ptr<SleepInhibitor> inhibitor);
  void begin();
  void end();
  std::uint64_t hold_count() const;
  bool holding_inhibitor() const;

 private:
  std::shared_ptr<SleepInhibitor> inhibitor_;
  mutable std::mutex mutex_;  // one lock over the count and the holder
  std::uint64_t holds_ = 0;
  std::unique_ptr<SleepInhibition> held_;
};

// The process-wide holds over systemd-inhibit. Any thread may call them;
// pair every begin with one end on every way out of the job.
KeepAwake& process_keep_awake();
void keep_awake_begin();
void keep_awake_end();

// Holds the machine awake for its lifetime.
class KeepAwakeHold {
 public:
  KeepAwakeHold() { keep_awake_begin(); }
  ~KeepAwakeHold() { keep_awake_end(); }
  KeepAwakeHold(const KeepAwakeHold&) = delete;
  KeepAwakeHold& operator=(const KeepAwakeHold&) = delete;
};

}  // namespace corvak
