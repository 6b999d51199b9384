#include "app/task_pool.h"

#include "app/panic_hook.h"
#include "app/threads.h"
#include "runtime/log.h"

namespace corvak::app {

TaskPool::TaskPool(std::string name, unsigned threads) : shared_(std::make_shared<Shared>()) {
  for (unsigned i = 0; i < threads; ++i) {
    auto shared = shared_;
    auto started = spawn_detached(name + "-" + std::to_string(i), [shared] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock l(shared->mutex);
          shared->ready.wait(l, [&] { return shared->closing || !shared->queue.empty(); });
          if (shared->queue.empty()) return;
          task = std::move(shared->queue.front());
          shared->queue.pop_front();
        }
        run_catching_panic(task);
      }
    });
    if (started)
      ++shared_->running;
    else
      write_log_line(kLogWarning, "görev iş parçacığı başlatılamadı: " + started.error());
  }
}

TaskPool::~TaskPool() {
  std::lock_guard l(shared_->mutex);
  shared_->closing = true;
  shared_->ready.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard l(shared_->mutex);
  shared_->queue.push_back(std::move(task));
  shared_->ready.notify_one();
}

bool TaskPool::try_spawn(std::function<void()> task) {
  std::lock_guard l(shared_->mutex);
  if (shared_->running == 0 || shared_->closing) return false;
  shared_->queue.push_back(std::move(task));
  shared_->ready.notify_one();
  return true;
}

}  // namespace corvak::app
