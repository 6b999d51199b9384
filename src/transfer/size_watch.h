#pragma once
// Reports a temporary file's growth every 200 ms while a copy writes it, so
// the page sees bytes move even when one read takes long. Scoped to one copy.
// Its look at the file is a call on the target of the work it was made in.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "transfer/target_work.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {

class SizeWatch {
 public:
  SizeWatch(std::filesystem::path temp, ProgressFn progress)
      : temp_(std::move(temp)),
        progress_(std::move(progress)),
        work_(TargetWork::current()),
        thread_([this] { run(); }) {}
  ~SizeWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  SizeWatch(const SizeWatch&) = delete;
  SizeWatch& operator=(const SizeWatch&) = delete;

 private:
  void run() {
    std::optional<TargetWork::Scope> scope;
    if (work_) scope.emplace(work_);
    std::unique_lock lock(mutex_);
    while (!done_) {
      cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; });
      if (done_) break;
      // The look waits on the target: never with the lock held, which the
      // copy's end takes.
      lock.unlock();
      struct stat st {};
      int looked = -1;
      if (progress_) {
        TargetWork::Call call;
        looked = ::stat(temp_.c_str(), &st);
      }
      if (looked == 0) progress_(static_cast<std::uint64_t>(st.st_size));
      lock.lock();
    }
  }
  std::filesystem::path temp_;
  ProgressFn progress_;
  std::shared_ptr<TargetWork> work_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts after the members it reads
};

}  // namespace corvak::transfer
