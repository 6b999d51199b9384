#pragma once
// A monotonic clock that tests can move by hand, so rules measured in
// seconds are tested without waiting.
#include <atomic>
#include <chrono>

namespace corvak {
inline namespace platform {

class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~MonotonicClock() = default;
  virtual time_point now() const = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Starts at an arbitrary point and moves only when told; any thread may read it.
class ManualClock final : public MonotonicClock {
 public:
  time_point now() const override { return time_point(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<std::chrono::nanoseconds::rep> ns_{std::chrono::hours(1000).count()};
};

}  // namespace platform
}  // namespace corvak
