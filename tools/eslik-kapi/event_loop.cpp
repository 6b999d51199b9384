/*
 * Runs descriptor events, timers and posted tasks one after another on the thread that calls run.
 * Watches are kept by id and grouped by descriptor, and sync_fd keeps the epoll registration in
 * step whenever a group changes. Other threads reach the loop only through post, which queues a
 * task under a mutex and wakes epoll_wait through an eventfd. Each pass handles the ready
 * descriptors first and then the timers that are due.
 */
#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace corvak::tools::eslik_kapi {

namespace {
constexpr std::uint32_t kAlwaysReported = EPOLLERR | EPOLLHUP;
}

EventLoop::EventLoop(const Clock& clock) : clock_(clock) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ >= 0 && wake_fd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  }
}

EventLoop::~EventLoop() {
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

EventLoop::Id EventLoop::add_watch(int fd, std::uint32_t events, WatchCallback callback) {
  // Watches and timers draw from one counter that starts at 1, so callers can use 0 for "none".
  Id id = next_id_++;
  watches_.emplace(id, Watch{fd, events, std::move(callback)});
  fds_[fd].watches.push_back(id);
  sync_fd(fd);
  return id;
}

void EventLoop::update_watch(Id id, std::uint32_t events) {
  auto it = watches_.find(id);
  if (it == watches_.end() || it->second.events == events) return;
  it->second.events = events;
  sync_fd(it->second.fd);
}

void EventLoop::remove_watch(Id id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  int fd = it->second.fd;
  // The watch must leave both the map and the descriptor's list before sync_fd, which looks up
  // each listed id with at() and would throw on a missing one.
  watches_.erase(it);
  auto& list = fds_[fd].watches;
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  sync_fd(fd);
}

// epoll takes one registration per fd, so the mask is the union of its
// watches. A mask of nothing is unregistered: epoll would still report
// EPOLLHUP on it and spin the loop for a watch that asked for nothing.
void EventLoop::sync_fd(int fd) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return;
  FdEntry& entry = it->second;
  std::uint32_t mask = 0;
  // One watch asking for EPOLLIN (1) and another for EPOLLOUT (4) give a mask of 5.
  for (Id id : entry.watches) mask |= watches_.at(id).events;
  mask &= ~kAlwaysReported;
  if (mask == 0) {
    if (entry.registered) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    entry.registered = false;
    // An entry whose watches are merely paused is kept, so update_watch can register it again.
    if (entry.watches.empty()) fds_.erase(it);
    return;
  }
  epoll_event ev{};
  ev.events = mask;
  ev.data.fd = fd;
  if (epoll_ctl(epoll_fd_, entry.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0) {
    entry.registered = true;
  } else if (!entry.registered && errno == EEXIST) {
    // The fd number was reused before an old registration was dropped.
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
    entry.registered = true;
  }
}

void EventLoop::dispatch_fd(int fd, std::uint32_t revents) {
  auto it = fds_.find(fd);
  // An earlier callback in the same batch may have removed the last watch of this descriptor.
  if (it == fds_.end()) return;
  // Callbacks may add or remove watches (also their own): work on a copy of
  // the ids and look each one up again.
  std::vector<Id> ids = it->second.watches;
  for (Id id : ids) {
    auto w = watches_.find(id);
    if (w == watches_.end()) continue;
    // A watch that asked only for EPOLLIN does not see EPOLLOUT requested by its neighbour, but
    // errors and hang-ups reach it in any case.
    std::uint32_t mine = revents & (w->second.events | kAlwaysReported);
    if (mine == 0) continue;
    // Copied because the callback may remove its own watch, which would destroy the function while
    // it runs.
    WatchCallback callback = w->second.callback;
    callback(mine);
  }
}

EventLoop::Id EventLoop::add_timer(std::chrono::milliseconds delay,
                                   std::function<void()> callback) {
  Id id = next_id_++;
  timers_.emplace(id, Timer{clock_.now() + delay, std::move(callback)});
  return id;
}

void EventLoop::cancel_timer(Id id) { timers_.erase(id); }

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(task));
  }
  std::uint64_t one = 1;
  // Written after the task is queued, so the woken loop finds it.
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
}

void EventLoop::stop() {
  // Posting wakes a sleeping loop, keeps stopping_ on the loop thread and lets tasks queued
  // earlier run first.
  post([this] { stopping_ = true; });
}

void EventLoop::run_posted() {
  std::uint64_t count;
  // The counter is cleared before the queue is taken. A task posted in between leaves it readable
  // again, so at worst there is one extra pass and no lost wake-up.
  [[maybe_unused]] auto n = read(wake_fd_, &count, sizeof count);
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(posted_mutex_);
    tasks.swap(posted_);
  }
  // Run outside the lock, so a task may call post itself; what it adds runs on a later pass.
  for (auto& task : tasks) task();
}

void EventLoop::run_due_timers() {
  // Collect first: a timer's callback may add or cancel others.
  auto now = clock_.now();
  std::vector<Id> due;
  for (const auto& [id, timer] : timers_)
    if (timer.due <= now) due.push_back(id);
  std::sort(due.begin(), due.end(),
            [this](Id a, Id b) { return timers_.at(a).due < timers_.at(b).due; });
  for (Id id : due) {
    auto it = timers_.find(id);
    // An earlier callback in this batch may have cancelled this timer.
    if (it == timers_.end()) continue;
    // The timer is taken out before it runs, so cancelling it from its own callback does nothing.
    auto callback = std::move(it->second.callback);
    timers_.erase(it);
    callback();
  }
}

int EventLoop::wait_ms() const {
  if (timers_.empty()) return -1;
  auto now = clock_.now();
  auto first = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
    return a.second.due < b.second.due;
  });
  if (first->second.due <= now) return 0;
  // Rounded up: with 0.4 ms left, rounding down to 0 would make the loop spin until the timer is
  // due.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(first->second.due - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

void EventLoop::run() {
  stopping_ = false;
  constexpr int kBatch = 64;
  epoll_event events[kBatch];
  while (!stopping_) {
    int n = epoll_wait(epoll_fd_, events, kBatch, wait_ms());
    // An interrupted wait leaves n at -1, so the event loop below is skipped and the timers are
    // still checked.
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == wake_fd_) {
        run_posted();
      } else {
        dispatch_fd(events[i].data.fd, events[i].events);
      }
    }
    run_due_timers();
  }
}

}  // namespace corvak::tools::eslik_kapi
