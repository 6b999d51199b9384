#pragma once
// Work held until the test lets it go, as work stuck on a volume that hangs
// is held in the kernel (header-only).
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvak::testing {

class HeldGate {
 public:
  // Waits until let_go(); entered() says some work has reached it.
  void wait() {
    entered_ = true;
    std::unique_lock l(mutex_);
    opened_.wait(l, [&] { return open_; });
  }
  void let_go() {
    std::lock_guard l(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool entered() const { return entered_; }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::atomic<bool> entered_ = false;
};

}  // namespace corvak::testing
