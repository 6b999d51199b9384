#pragma once
// What the FUSE views of the tests share: whether a mount point is in this
// process's mount table, and the end of a daemon whose view was detached
// (header-only).
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace corvak::testing {

inline bool mounted_at(const std::filesystem::path& mount_point) {
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    // "id parent major:minor root mount-point options ..."
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const auto end = line.find(' ', at + 1);
    if (line.substr(at + 1, end - at - 1) == mount_point.string()) return true;
  }
  return false;
}

// Waits up to 20 s for the daemon to mount its view (and for `ready`, when
// given); whether it did. A daemon that ended meanwhile is reaped: -1.
inline bool wait_mounted(pid_t& daemon, const std::filesystem::path& mount_point,
                         const std::function<bool()>& ready = {}) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (mounted_at(mount_point) && (!ready || ready())) return true;
    if (::waitpid(daemon, nullptr, WNOHANG) == daemon) {
      daemon = -1;
      return false;
    }
  }
  return false;
}

// A view detached while files on it are still open ends once they are
// closed; the daemon is asked to end after a while, then made to, and reaped.
inline void end_daemon(pid_t daemon) {
  bool reaped = false;
  for (int i = 0; i < 1000 && !reaped; ++i) {
    if (i == 500) ::kill(daemon, SIGTERM);
    reaped = ::waitpid(daemon, nullptr, WNOHANG) == daemon;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped) {
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, nullptr, 0);
  }
}

}  // namespace corvak::testing
