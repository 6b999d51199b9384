/*
 * Runs posted tasks one at a time, in order, on a detached thread that sleeps on a condition
 * variable while the queue is empty. The queue and its flags sit in a block that the object and
 * the thread both own, so the thread may outlive the object.
 */
#include "search/channel_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "lib/threads.h"
#include "runtime/log.h"

namespace corvak::search {

struct ChannelThread::Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  bool closing = false;
  bool running = false;
};

ChannelThread::ChannelThread(std::string name) : shared_(std::make_shared<Shared>()) {
  auto started = lib::spawn_detached(name, [shared = shared_] {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(shared->mutex);
        shared->ready.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
        // Closing alone does not end the thread: tasks queued before the destructor still run
        // first.
        if (shared->queue.empty()) return;
        task = std::move(shared->queue.front());
        shared->queue.pop_front();
      }
      task();  // a packaged task: what it throws goes to its future
    }
  });
  if (started) {
    shared_->running = true;
  } else {
    write_log_line(kLogWarning, name + " başlatılamadı: " + started.error());
  }
}

ChannelThread::~ChannelThread() {
  std::lock_guard lock(shared_->mutex);
  shared_->closing = true;
  shared_->ready.notify_all();
}

bool ChannelThread::post(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  // False means the task was not queued and the caller still has to deal with it.
  if (!shared_->running || shared_->closing) return false;
  shared_->queue.push_back(std::move(task));
  shared_->ready.notify_one();
  return true;
}

}  // namespace corvak::search
