#pragma once
// One thread that runs queued jobs in order. The device backends give each
// device its own, because their libraries block and are not safe to call
// from several threads on one device.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

#include "device_layer.h"

namespace corvak::tools::telefon {

class Worker {
 public:
  explicit Worker(std::string name) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, name = std::move(name)] { run(*state, name); });
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->wake.notify_all();
    // The last owner may be a job on this very thread; the thread keeps its
    // own hold on the queue, so it can finish after this object is gone.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(state_->mutex);
      state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
  };

  static void run(State& state, const std::string& name) {
    // The kernel keeps 15 bytes of a thread name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(state.mutex);
        state.wake.wait(lock, [&] { return state.stopping || !state.jobs.empty(); });
        // Jobs queued before the stop still run: a device's last job closes it.
        if (state.jobs.empty()) return;
        job = std::move(state.jobs.front());
        state.jobs.pop_front();
      }
      job();
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace corvak::tools::telefon

namespace corvak::tools::telefon {

// A download running on a device worker: the worker writes the share done,
// the main loop reads it and may ask for a stop between two chunks.
class ThreadJob final : public DownloadJob {
 public:
  double fraction_done() const override { return fraction.load(); }
  void cancel() override { cancelled.store(true); }
  std::atomic<double> fraction{0};
  std::atomic<bool> cancelled{false};
};

}  // namespace corvak::tools::telefon
