#pragma once
// The per-thread stop test: a search that a newer one replaced installs a test
// for the time it runs, and the heavy-slot wait and the image engine ask it, so
// that superseded work gives up instead of starting an engine.
#include <functional>
#include <memory>

namespace corvak::makine {

using ThreadStopTest = std::shared_ptr<const std::function<bool()>>;

// Puts the test into this thread's slot; hands back what was there.
ThreadStopTest install_thread_stop_check(std::function<bool()> test);
// False when no test is installed.
bool thread_stop_check();
void restore_thread_stop_check(ThreadStopTest previous);

// Installs for its lifetime and restores the outer test on every way out.
class ThreadStopScope {
 public:
  explicit ThreadStopScope(std::function<bool()> test)
      : previous_(install_thread_stop_check(std::move(test))) {}
  ~ThreadStopScope() { restore_thread_stop_check(std::move(previous_)); }
  ThreadStopScope(const ThreadStopScope&) = delete;
  ThreadStopScope& operator=(const ThreadStopScope&) = delete;

 private:
  ThreadStopTest previous_;
};

}  // namespace corvak::makine
