#pragma once
// A fixed set of named threads that run detached tasks: the asynchronous
// runtime of the commands, and a second one for their blocking work. Threads
// run for the life of the process; nothing waits for a task.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvak::app {

class TaskPool {
 public:
  TaskPool(std::string name, unsigned threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  // Queues the task; an exception escaping it goes through the panic hook.
  void spawn(std::function<void()> task);
  // Queues the task only when a thread of the pool runs to take it.
  bool try_spawn(std::function<void()> task);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    bool closing = false;
    unsigned running = 0;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvak::app
