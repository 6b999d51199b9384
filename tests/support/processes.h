#pragma once
// The children of a process as /proc shows them, for tests that check that
// what a job started has gone; and whether a process waits on a FUSE daemon.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace corvak::testing {

// The children of `parent` named `name` that still run: neither zombies nor
// on their way out (PF_EXITING: killed, closing their files).
inline std::vector<pid_t> running_children(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(" + name + ")") == std::string::npos) continue;
    // After ") ": state, ppid, pgrp, session, tty, tpgid, flags.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, skip = 0;
    unsigned long flags = 0;
    rest >> state >> ppid >> skip >> skip >> skip >> skip >> flags;
    constexpr unsigned long kExiting = 0x4;
    if (ppid == parent && state != "Z" && (flags & kExiting) == 0) found.push_back(std::stoi(pid));
  }
  return found;
}

// running_children once none is left or `limit` has passed.
inline std::vector<pid_t> running_children_after(pid_t parent, const std::string& name,
                                                 std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto found = running_children(parent, name);
  while (!found.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = running_children(parent, name);
  }
  return found;
}

// Whether a thread of `pid` waits on a FUSE daemon: in a request, or in the
// flush of a close, which not even SIGKILL ends.
inline bool waits_on_fuse(pid_t pid) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string where = read_file(task.path() / "wchan");
    if (where.find("fuse") != std::string::npos || where == "request_wait_answer") return true;
  }
  return false;
}

}  // namespace corvak::testing
