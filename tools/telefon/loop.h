#pragma once
// The tool's main queue: every piece of state is touched only by tasks run
// here, one at a time. Device layers, the input reader and download workers
// hand their results in with post(); delays are timers on the same queue.
//
// A manual loop has a clock that only moves when a test advances it, so the
// 3 s, 10 s and 21 s rules are checked without waiting.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace corvak::tools::telefon {

using Seconds = std::chrono::duration<double>;
using TimePoint = std::chrono::steady_clock::time_point;

enum class ClockKind { real, manual };

class Loop {
 public:
  using Task = std::function<void()>;

  explicit Loop(ClockKind kind = ClockKind::real);

  TimePoint now() const;
  // Any thread.
  void post(Task task);
  // Loop thread only: runs task once `delay` has passed.
  void after(Seconds delay, Task task);

  // Real clock: runs tasks until stop(); returns the exit status given there.
  int run();
  void stop(int status);
  bool stopped() const;

  // Manual clock: runs what is due now, then moves the clock forward in
  // timer order, running each timer at its own time.
  void drain();
  void advance(Seconds by);

 private:
  bool run_one_due();

  ClockKind kind_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> posted_;
  std::multimap<std::pair<TimePoint, std::uint64_t>, Task> timers_;
  std::uint64_t sequence_ = 0;
  TimePoint manual_now_{};
  bool stopped_ = false;
  int status_ = 0;
};

}  // namespace corvak::tools::telefon
