#pragma once
// What the benchmarks over the application's passes share: the helper
// programs of this build tree, and a counter raised 2 s in every 10 s while
// a pass runs (an interactive render or a user job getting in its way).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "surec/helper_folder.h"
#include "surec/programs.h"

namespace corvak::bench {

// The helpers live in build/bin beside the application.
inline void use_built_helpers() {
  static const bool done = [] {
    if (auto exe = executable_folder()) set_test_helper_folder(exe->parent_path() / "bin");
    return true;
  }();
  (void)done;
}

template <typename Counter>
class HoldTwoSecondsInTen {
 public:
  explicit HoldTwoSecondsInTen(std::atomic<Counter>& counter)
      : thread_([this, &counter] {
          while (!stop_) {
            for (int i = 0; i < 80 && !stop_; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stop_) break;
            counter.fetch_add(1);
            ++holds_;
            std::this_thread::sleep_for(std::chrono::seconds(2));
            counter.fetch_sub(1);
          }
        }) {}
  ~HoldTwoSecondsInTen() { finish(); }
  int finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return holds_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> holds_{0};
  std::thread thread_;
};

}  // namespace corvak::bench
