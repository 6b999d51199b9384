#include "loop.h"

namespace corvak::tools::telefon {

Loop::Loop(ClockKind kind) : kind_(kind) {
  // Far from the epoch so "now minus 10 s" never wraps in manual mode.
  manual_now_ = TimePoint{} + std::chrono::hours(24);
}

TimePoint Loop::now() const {
  if (kind_ == ClockKind::real) return std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  return manual_now_;
}

void Loop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Loop::after(Seconds delay, Task task) {
  auto due = now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
  {
    std::lock_guard lock(mutex_);
    timers_.emplace(std::make_pair(due, sequence_++), std::move(task));
  }
  wake_.notify_one();
}

bool Loop::run_one_due() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (!posted_.empty()) {
      task = std::move(posted_.front());
      posted_.pop_front();
    } else if (!timers_.empty()) {
      auto current = kind_ == ClockKind::real ? std::chrono::steady_clock::now() : manual_now_;
      auto first = timers_.begin();
      if (first->first.first > current) return false;
      task = std::move(first->second);
      timers_.erase(first);
    } else {
      return false;
    }
  }
  task();
  return true;
}

int Loop::run() {
  for (;;) {
    while (run_one_due()) {
    }
    std::unique_lock lock(mutex_);
    if (stopped_) return status_;
    if (!posted_.empty()) continue;
    if (timers_.empty()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, timers_.begin()->first.first);
    }
  }
}

void Loop::stop(int status) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) status_ = status;
    stopped_ = true;
  }
  wake_.notify_all();
}

bool Loop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void Loop::drain() {
  while (run_one_due()) {
  }
}

void Loop::advance(Seconds by) {
  TimePoint target;
  {
    std::lock_guard lock(mutex_);
    target = manual_now_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
  }
  for (;;) {
    drain();
    std::lock_guard lock(mutex_);
    if (stopped_ || timers_.empty() || timers_.begin()->first.first > target) break;
    manual_now_ = timers_.begin()->first.first;
  }
  std::lock_guard lock(mutex_);
  manual_now_ = target;
}

}  // namespace corvak::tools::telefon
