#pragma once
// A fixed set of named threads that run detached tasks: the asynchronous
// runtime of the commands, and a second one for their blocking work. Threads
// run for the life of the process; nothing waits for a task.
//
// A task may wait in the kernel on a volume that hangs (a card whose reader
// stopped, a share whose server went away) for as long as it hangs. A pool
// that allows spares does not let such tasks hold up the others: a task that
// has waited a moment in the queue while every thread is busy gets a spare
// thread, which ends once it has had nothing to do for a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvak::app {

struct PoolSpares {
  unsigned most = 0;  // 0: the pool keeps its fixed threads only (and its order, with one)
  // How long a queued task waits for a busy pool before a spare starts.
  std::chrono::milliseconds after{250};
  // How long a spare with nothing to do stays.
  std::chrono::milliseconds idle{10'000};
};

class TaskPool {
 public:
  TaskPool(std::string name, unsigned threads, PoolSpares spares = {});
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  // Queues the task; an exception escaping it goes through the panic hook.
  void spawn(std::function<void()> task);
  // Queues the task only when a thread of the pool runs to take it.
  bool try_spawn(std::function<void()> task);

  // The spare threads running now.
  unsigned spares_running() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvak::app
