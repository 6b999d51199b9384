#pragma once
// Keeping the machine from idle sleep while long work runs: one held process
// that holds a logind inhibitor lock for as long as it lives.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/child_process.h"

namespace corvak {
inline namespace platform {

class SleepInhibition {
 public:
  virtual ~SleepInhibition() = default;
  // Whether the holder still runs (an ended one is reaped by this call).
  virtual bool active() = 0;
  // Ends the holder and reaps it; every failure is ignored (it may be gone).
  virtual void release() = 0;
};

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // The error text is the system's description of why no holder could start.
  virtual std::expected<std::unique_ptr<SleepInhibition>, std::string> acquire() = 0;
};

// systemd-inhibit --what=idle:sleep holding `tail --pid=<our pid>`, so the
// lock goes when the application goes, even after a crash.
class SystemdSleepInhibitor final : public SleepInhibitor {
 public:
  // The program and the folder whose presence says systemd (and so logind)
  // runs can be replaced by tests.
  explicit SystemdSleepInhibitor(std::filesystem::path program = "/usr/bin/systemd-inhibit",
                                 std::filesystem::path systemd_runtime = "/run/systemd/system");
  std::expected<std::unique_ptr<SleepInhibition>, std::string> acquire() override;

  // The command line of the holder for a given owner process.
  Command holder_command(pid_t owner) const;

 private:
  std::filesystem::path program_;
  std::filesystem::path systemd_runtime_;
};

}  // namespace platform
}  // namespace corvak
