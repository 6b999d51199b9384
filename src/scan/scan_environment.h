#pragma once
// What a folder scan asks of the running application beyond the catalogue:
// where its progress records go (the job table of the analysis machine),
// whether work must stop or wait, and the hook that closes idle inference
// engines once no work queue runs. The shell and the analysis machine fill
// these in at start-up; until then a scan reports nowhere and never waits.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace corvak::scan {

// One progress record of the running job, kind "scanning".
struct ScanProgress {
  std::string kind;
  std::string current;  // empty, or the file name just written
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const ScanProgress&) const = default;
};

struct Environment {
  std::function<void(const ScanProgress&)> report_progress;
  // The workers' or the transfers' stop flag is raised.
  std::function<bool()> stop_requested;
  // Still-frame exports are running: the scan waits between files.
  std::function<bool()> still_exports_running;
  // Called when the count of running work queues falls back to zero.
  std::function<void()> close_idle_engines;
};

// Replaces the process-wide environment; call before scans start.
void set_environment(Environment env);

void report_progress(const ScanProgress& progress);
bool stop_requested();

// While it lives, the flag raised counts as a stop too: an import's own stop
// reaches its scan and the passes that follow it.
class StopAlsoOn {
 public:
  explicit StopAlsoOn(const std::atomic<bool>& flag);
  ~StopAlsoOn();
  StopAlsoOn(const StopAlsoOn&) = delete;
  StopAlsoOn& operator=(const StopAlsoOn&) = delete;

 private:
  const std::atomic<bool>* previous_;
};
bool still_exports_running();

// Counts running work queues for the life of the object; the last one out
// closes idle engines.
class WorkQueueScope {
 public:
  WorkQueueScope();
  ~WorkQueueScope();
  WorkQueueScope(const WorkQueueScope&) = delete;
  WorkQueueScope& operator=(const WorkQueueScope&) = delete;
  static std::uint64_t running();
};

}  // namespace corvak::scan
