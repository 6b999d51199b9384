#pragma once
// Counted keep-awake holds: the first job that wants the machine awake starts
// one inhibitor, the last one to finish stops it. Failures only cost the
// protection against sleep and never reach the job.
#include <cstdint>
#include <memory>

#include "platform/sleep_inhibitor.h"
#include "runtime/guarded.h"

namespace corvak {
inline namespace guc {

class KeepAwake {
 public:
  explicit KeepAwake(std::shared_ptr<SleepInhibitor> inhibitor);
  void begin();
  void end();
  std::uint64_t hold_count() const;
  bool holding_inhibitor() const;

 private:
  struct State {
    std::uint64_t holds = 0;
    std::unique_ptr<SleepInhibition> held;
  };
  std::shared_ptr<SleepInhibitor> inhibitor_;
  // One lock over the count and the holder, so a begin and an end never race
  // over starting and stopping it. Poisoned, it makes every call do nothing.
  mutable Guarded<State> state_;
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

}  // namespace guc
}  // namespace corvak
