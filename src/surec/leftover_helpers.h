#pragma once
// Keeping child processes from being forgotten: the start-up sweep that
// reports heavy helpers an earlier run left behind. (The watchdog that reaps
// short-lived children nobody else waits for is beside ChildProcess.)
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/processes.h"

namespace corvak {
inline namespace surec {

struct OrphanRecord {
  std::uint32_t pid = 0;
  std::string program;  // the process name, as ps shows it in "comm"
  bool operator==(const OrphanRecord&) const = default;
};

// From the process table: the running heavy helpers whose parent is gone,
// that is whose parent is not among the listed processes, is pid 1, or is one
// of `reapers` (the subreaper that adopts this session's orphans).
std::vector<OrphanRecord> find_orphan_helpers(const std::vector<ProcessRow>& rows,
                                              const std::set<std::uint32_t>& reapers);

// Whether `reapers` can change that answer: some heavy helper's parent is
// `self` or one of its ancestors, where the subreaper can only be.
bool reaper_decides(const std::vector<ProcessRow>& rows, std::uint32_t self);

// The process that would adopt an orphan of this process: found by leaving
// one behind for a moment. Nothing when that cannot be done.
std::optional<pid_t> session_reaper();

// Reads the process table, counts "oturum.oksuz_surec" and logs the
// orphans; stops nothing.
// The shell runs it once per start on the thread "corvak-oksuz".
void sweep_orphan_helpers();

}  // namespace surec
}  // namespace corvak
