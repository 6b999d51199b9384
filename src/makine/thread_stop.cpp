/*
 * Holds one stop test per thread in a thread-local slot, which callers swap, ask and put back.
 */
#include "makine/thread_stop.h"

#include <utility>

namespace corvak::makine {
namespace {
thread_local ThreadStopTest t_test;
}

ThreadStopTest install_thread_stop_check(std::function<bool()> test) {
  return std::exchange(t_test, std::make_shared<const std::function<bool()>>(std::move(test)));
}

bool thread_stop_check() {
  // The local copy keeps the function alive even if the test replaces the slot while it runs.
  const ThreadStopTest test = t_test;
  return test && *test && (*test)();
}

void restore_thread_stop_check(ThreadStopTest previous) { t_test = std::move(previous); }

}  // namespace corvak::makine
