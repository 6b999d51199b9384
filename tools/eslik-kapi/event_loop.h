#pragma once
// The gateway's one event loop: every command, listener, relay and Avahi
// callback runs on the thread that calls run(), so gateway state needs no locks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace corvak::tools::eslik_kapi {

// The loop's time source; tests substitute a clock they advance by hand.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Only touched on the loop thread (advance it through EventLoop::post).
class ManualClock final : public Clock {
 public:
  time_point now() const override { return now_; }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  time_point now_{};
};

class EventLoop {
 public:
  using Id = std::uint64_t;
  using WatchCallback = std::function<void(std::uint32_t revents)>;

  explicit EventLoop(const Clock& clock);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool ok() const { return epoll_fd_ >= 0 && wake_fd_ >= 0; }
  const Clock& clock() const { return clock_; }

  // Loop thread only. Several watches may share one fd (D-Bus asks for that);
  // events are epoll bits, and EPOLLERR/EPOLLHUP reach every watch of the fd.
  Id add_watch(int fd, std::uint32_t events, WatchCallback callback);
  void update_watch(Id id, std::uint32_t events);
  void remove_watch(Id id);

  // Loop thread only. A timer runs once; cancelling a timer that ran is harmless.
  Id add_timer(std::chrono::milliseconds delay, std::function<void()> callback);
  void cancel_timer(Id id);

  // Any thread: runs the task on the loop thread, in posting order.
  void post(std::function<void()> task);

  // Runs until stop() (any thread).
  void run();
  void stop();

 private:
  struct Watch {
    int fd;
    std::uint32_t events;
    WatchCallback callback;
  };
  struct FdEntry {
    std::vector<Id> watches;
    bool registered = false;
  };
  struct Timer {
    Clock::time_point due;
    std::function<void()> callback;
  };

  void sync_fd(int fd);
  void dispatch_fd(int fd, std::uint32_t revents);
  void run_posted();
  void run_due_timers();
  int wait_ms() const;

  const Clock& clock_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  bool stopping_ = false;
  Id next_id_ = 1;
  std::map<Id, Watch> watches_;
  std::map<int, FdEntry> fds_;
  std::map<Id, Timer> timers_;
  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace corvak::tools::eslik_kapi
