#pragma once
// Ends the process without running static destructors. The monitor, the
// workers and the resume thread are detached and may still be reading
// statics, which a normal return from main would free under them.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <filesystem>
#include <fstream>
#include <string>
#endif

namespace corvak::app {

#if defined(__SANITIZE_ADDRESS__)
// A thread of this process waiting in the kernel for a device or a FUSE
// daemon: in the uninterruptible wait ("D"), or in a FUSE request (which
// turns uninterruptible at the first signal).
inline bool thread_waiting_in_kernel() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'D')
      return true;
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    if (std::getline(wchan, where) &&
        (where.find("fuse") != std::string::npos || where == "request_wait_answer"))
      return true;
  }
  return false;
}
#endif

// `last` runs last of all, after the leak check has written its report (the
// application's release of what the next start needs, see run_markers.h).
[[noreturn]] inline void end_process(int code, void (*last)() = nullptr) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _Exit skips the sanitizer's own exit-time leak check; run it here instead.
  // Not with a thread stuck in the kernel (a hung card's read left behind):
  // the check stops every thread first, and that one cannot stop until the
  // card answers.
  if (!thread_waiting_in_kernel()) __lsan_do_leak_check();
#endif
  if (last != nullptr) last();
  std::_Exit(code);
}

}  // namespace corvak::app
