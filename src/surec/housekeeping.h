#pragma once
// Keeping child processes from being forgotten: the start-up sweep that
// reports heavy helpers an earlier run left behind, and the watchdog that
// reaps short-lived children nobody else waits for.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace corvak {

inline constexpr std::string_view kPsPath = "/usr/bin/ps";

struct OrphanRecord {
  std::uint32_t pid = 0;
  std::string program;  // last path part of the command name
  bool operator==(const OrphanRecord&) const = default;
};

// From `ps -Ao pid=,ppid=,rss=,comm=` output: the heavy helpers whose parent
// is gone, that is whose parent is not among the listed processes, is pid 1,
// or is one of `reapers` (the subreaper that adopts this session's orphans).
std::vector<OrphanRecord> find_orphan_helpers(std::string_view ps_output, const std::set<std::uint32_t>& reapers);

// The process that would adopt an orphan of this process: found by leaving
// one behind for a moment. Nothing when that cannot be done.
std::optional<pid_t> session_reaper();

// Runs ps, counts "oturum.oksuz_surec" and logs the orphans; stops nothing.
// The shell runs it once per start on the thread "corvak-oksuz".
void sweep_orphan_helpers();

// A thread "surec-bekcisi" that waits for the child and reaps it. When no
// thread can be started the child is dropped unwatched.
void spawn_process_watchdog(ChildProcess child);

}  // namespace corvak
