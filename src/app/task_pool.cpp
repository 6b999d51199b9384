#include "app/task_pool.h"

#include <utility>

#include "app/panic_hook.h"
#include "app/threads.h"
#include "runtime/log.h"

namespace corvak::app {

using Clock = std::chrono::steady_clock;

struct TaskPool::Shared {
  std::string name;
  PoolSpares spares;
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable queued;  // wakes the spare watch
  struct Queued {
    std::function<void()> task;
    Clock::time_point at;
  };
  std::deque<Queued> queue;
  bool closing = false;
  bool watching = false;
  unsigned running = 0;  // fixed threads that started
  unsigned idle = 0;     // threads (fixed or spare) waiting for a task
  unsigned spare_count = 0;
  unsigned starting = 0;  // spares started that have not yet looked at the queue
  unsigned next_number = 0;
};

namespace {

using Shared = TaskPool::Shared;

// Takes tasks until the pool closes; a spare also leaves after its idle time.
void serve(const std::shared_ptr<Shared>& shared, bool spare) {
  bool starting = spare;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock l(shared->mutex);
      if (std::exchange(starting, false)) {
        --shared->starting;
        // The watch waits for this spare to take its task before it starts
        // the next: told at once, a queue of stuck tasks gets its spares in
        // a row instead of one every `after`.
        shared->queued.notify_one();
      }
      ++shared->idle;
      const auto has_work = [&] { return shared->closing || !shared->queue.empty(); };
      bool woke = true;
      if (spare)
        woke = shared->ready.wait_for(l, shared->spares.idle, has_work);
      else
        shared->ready.wait(l, has_work);
      --shared->idle;
      if (!woke || shared->queue.empty()) {
        if (spare) --shared->spare_count;
        return;
      }
      task = std::move(shared->queue.front().task);
      shared->queue.pop_front();
    }
    run_catching_panic(task);
  }
}

bool start_thread(const std::shared_ptr<Shared>& shared, bool spare, unsigned number) {
  auto started = spawn_detached(shared->name + "-" + std::to_string(number),
                                [shared, spare] { serve(shared, spare); });
  if (!started) write_log_line(kLogWarning, "görev iş parçacığı başlatılamadı: " + started.error());
  return started.has_value();
}

// Starts a spare whenever the oldest queued task has waited `after` with no
// thread free, up to the pool's most; sleeps while the queue is empty.
void watch_for_spares(const std::shared_ptr<Shared>& shared) {
  std::unique_lock l(shared->mutex);
  while (!shared->closing) {
    if (shared->queue.empty()) {
      shared->queued.wait(l);
      continue;
    }
    const auto due = shared->queue.front().at + shared->spares.after;
    if (Clock::now() < due) {
      shared->queued.wait_until(l, due);
      continue;
    }
    if (shared->idle + shared->starting == 0 && shared->spare_count < shared->spares.most) {
      ++shared->spare_count;
      ++shared->starting;
      const unsigned number = shared->next_number++;
      l.unlock();
      const bool started = start_thread(shared, true, number);
      l.lock();
      if (started) continue;
      --shared->spare_count;
      --shared->starting;
    }
    // Every spare is busy (or none could start): look again a moment later.
    shared->queued.wait_for(l, shared->spares.after);
  }
}

}  // namespace

TaskPool::TaskPool(std::string name, unsigned threads, PoolSpares spares)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->spares = spares;
  for (unsigned i = 0; i < threads; ++i) {
    if (start_thread(shared_, false, i)) ++shared_->running;
  }
  shared_->next_number = threads;
}

TaskPool::~TaskPool() {
  std::lock_guard l(shared_->mutex);
  shared_->closing = true;
  shared_->ready.notify_all();
  shared_->queued.notify_all();
}

namespace {
void queue_task(Shared& shared, std::function<void()> task, const std::shared_ptr<Shared>& owner) {
  shared.queue.push_back({std::move(task), Clock::now()});
  shared.ready.notify_one();
  if (shared.spares.most == 0) return;
  if (!shared.watching) {
    shared.watching = true;
    auto started = spawn_detached(shared.name + "-w", [owner] { watch_for_spares(owner); });
    if (!started) shared.watching = false;
  }
  shared.queued.notify_one();
}
}  // namespace

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard l(shared_->mutex);
  queue_task(*shared_, std::move(task), shared_);
}

bool TaskPool::try_spawn(std::function<void()> task) {
  std::lock_guard l(shared_->mutex);
  if (shared_->running == 0 || shared_->closing) return false;
  queue_task(*shared_, std::move(task), shared_);
  return true;
}

unsigned TaskPool::spares_running() const {
  std::lock_guard l(shared_->mutex);
  return shared_->spare_count;
}

}  // namespace corvak::app
