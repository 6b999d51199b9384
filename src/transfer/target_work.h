#pragma once
// Work on a copy's target that may hang in the kernel. A NAS that drops off
// the network, a hard NFS mount of a dead server or a FUSE daemon that stops
// serving never fails a write, a flush or a rename: the thread that asked just
// waits, for as long as the target hangs. So the work on a target runs on
// threads of its own while the job's thread watches it. Each call names the
// volume it waits on: the target, or a source (a card, a share) the work
// reads or looks at. A call that stays in the kernel for the stall limit while
// its volume gives no answer to a fresh look marks that volume as not
// answering; the threads are then left behind, and the volume does not answer
// until the last of them has come back. A stop takes effect a moment later
// (kStopGrace) whatever the volumes do, and is the user's: it never blames
// a volume.
//
// What a thread left behind may touch: what it owns (copies, shared_ptrs) and
// its TargetWork. Once left behind it stops at its next look at the work and
// writes nothing of the job (its result, its journal).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/volume_answers.h"
#include "platform/volume_call.h"

namespace corvak::transfer {

class TargetWork : public std::enable_shared_from_this<TargetWork> {
 public:
  using Clock = std::chrono::steady_clock;

  // `target`: any path on the target (the folder copied into).
  explicit TargetWork(std::filesystem::path target);
  TargetWork(const TargetWork&) = delete;
  TargetWork& operator=(const TargetWork&) = delete;

  // The calling thread works for `work` while the scope lives: its calls on
  // the target count for that work. Scopes nest.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<TargetWork> work);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<TargetWork> work_;
    TargetWork* outer_;
  };
  // The work of this thread's innermost scope; none outside every scope.
  static std::shared_ptr<TargetWork> current();

  // Around one call that may wait in the kernel (a write, a flush, a close, a
  // rename, a look at a name). Call() is one on the work's own target;
  // Call(on) one on the volume holding `on` (a source file or folder), found
  // by the mount table alone. Nothing outside a scope.
  class Call {
   public:
    Call();
    explicit Call(const std::filesystem::path& on);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    TargetWork* work_;
    std::uint64_t id_ = 0;
  };
  // A read of the target was left hung by its reader (see scan::AheadFill):
  // the current work's target does not answer; with `on`, the volume holding
  // it does not. Nothing outside a scope.
  static void note_not_answering();
  static void note_not_answering(const std::filesystem::path& on);

  // What the working threads ask: the stop as the watching thread last saw
  // it, or the work left behind; the pause as last seen. The tests own the
  // work, so they stay safe to call after the watcher is gone.
  bool cancelled() const;
  bool paused() const;
  std::function<bool()> cancel_test() const;
  std::function<bool()> pause_test() const;
  bool left_behind() const;
  // False once the work of this thread's innermost scope was left behind;
  // true outside every scope. What a call that came back late asks before it
  // writes what the job no longer waits for.
  static bool current_still_wanted();
  // The same question about this work, to hand to a writer: it holds the
  // work, so it answers on whichever thread asks, left behind or not.
  std::function<bool()> still_wanted_test() const;
  // Runs `f` unless the work was left behind; leaving waits for a run in
  // progress, so what `f` writes is never written for a job that gave up.
  // `f` must not wait on a volume (the watcher leaves under the same lock):
  // it records what a watched call found before. Runs may nest.
  template <typename F>
  bool unless_left_behind(F&& f) {
    std::lock_guard lock(leave_mutex_);
    if (left_behind_.load()) return false;
    std::forward<F>(f)();
    return true;
  }

  // What the watching thread does.
  void set_stopped();
  void set_paused(bool paused);
  // How long the oldest call in flight has been waiting; zero without one.
  Clock::duration longest_call() const;
  // How many calls have come back so far: it moves while the work's writes
  // do, and stands still while the work waits, in a call or on a read.
  std::uint64_t calls_ended() const;
  // The oldest call in flight: how long it has waited and the mount point of
  // its volume (empty for the work's own target); none without one.
  struct OpenCall {
    Clock::duration open_for{};
    std::filesystem::path volume;
  };
  std::optional<OpenCall> oldest_call() const;
  // The volumes of the calls in flight for at least `at_least`, each once,
  // the oldest call's first (empty: the work's own target).
  std::vector<std::filesystem::path> volumes_waited_on(Clock::duration at_least) const;
  bool seen_not_answering() const;
  // The mount point named by note_not_answering(on); empty for the target.
  std::filesystem::path not_answering_volume() const;
  // Leaves the threads behind. With `hold_target` the volume that does not
  // answer (`held`: a mount point; empty for the target) counts as not
  // answering until the last owner of the work (a thread coming back from the
  // kernel) lets it go.
  void leave_behind(bool hold_target, const std::filesystem::path& held = {});

 private:
  const std::filesystem::path target_;
  std::atomic<bool> stopped_{false}, paused_{false}, left_behind_{false};
  std::atomic<bool> not_answering_{false};
  mutable std::mutex calls_mutex_;
  struct Open {
    std::uint64_t id;
    Clock::time_point since;
    std::filesystem::path volume;  // empty: the work's own target
  };
  std::vector<Open> calls_;
  std::uint64_t next_call_ = 0;
  std::atomic<std::uint64_t> calls_ended_{0};
  std::filesystem::path not_answering_volume_;  // under calls_mutex_
  std::recursive_mutex leave_mutex_;
  std::optional<StuckRead> stuck_;
};

// Drops `value` on a thread of its own: what it owns may touch a target that
// does not answer (a temporary copy's removal), and nobody may wait for that.
template <typename T>
void drop_on_own_thread(T value) {
  try {
    std::thread([value = std::move(value)]() mutable { (void)value; }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: it goes here.
  }
}

// Where one piece of target work leaves its outcome (or the exception it
// threw). An outcome that comes after the waiter left is dropped on the
// worker's own thread; one the waiter leaves unread goes on a thread of its
// own: dropping it may touch the target (a temporary copy is removed).
template <typename T>
class WorkCell {
 public:
  void put(T value) {
    std::optional<T> unwanted;
    {
      std::lock_guard lock(mutex_);
      if (left_) {
        unwanted.emplace(std::move(value));
      } else {
        value_.emplace(std::move(value));
      }
    }
    changed_.notify_all();
  }
  void put_exception(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
    }
    changed_.notify_all();
  }
  // True once the outcome is in.
  bool wait_for(std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, longest, [this] { return value_ || error_; });
  }
  bool done() {
    std::lock_guard lock(mutex_);
    return value_ || error_;
  }
  // The outcome, once in (rethrows what the work threw).
  T take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return value_ || error_; });
    if (error_) std::rethrow_exception(error_);
    T value = std::move(*value_);
    value_.reset();
    return value;
  }
  // The waiter goes without the outcome.
  void leave() {
    std::optional<T> unread;
    {
      std::lock_guard lock(mutex_);
      left_ = true;
      unread = std::exchange(value_, std::nullopt);
    }
    if (unread) drop_on_own_thread(std::move(*unread));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  std::exception_ptr error_;
  bool left_ = false;
};

// How the watching thread's waits on the work end.
enum class TargetVerdict {
  Working,       // the work goes on
  Stopped,       // the user's stop, the work still running after its grace
  NotAnswering,  // a volume of the work (silent_volume()) stopped answering
};

// One thread that runs the watched work's pieces in turn: a copy of many
// small files would otherwise start a thread or two per file. Left behind in
// a hung call it keeps what it runs; closed, it ends after the last piece.
class TargetLane : public std::enable_shared_from_this<TargetLane> {
 public:
  using Piece = std::move_only_function<void()>;
  // False when no thread could be made for it.
  bool start(std::shared_ptr<TargetWork> work);
  void run(Piece piece);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> pieces_;
  bool closed_ = false;
};

// The job thread's side: it waits on the work, mirrors the user's stop and
// pause into it, and leaves it behind when a volume of an open call stops
// answering or the stop's grace has passed with the work still running.
class TargetWatcher {
 public:
  // `stop` and `pause` are called on this thread only.
  TargetWatcher(std::shared_ptr<TargetWork> work, std::filesystem::path volume_root,
                std::function<bool()> stop, std::function<bool()> pause);
  ~TargetWatcher();
  TargetWatcher(const TargetWatcher&) = delete;
  TargetWatcher& operator=(const TargetWatcher&) = delete;

  const std::shared_ptr<TargetWork>& work() const { return work_; }
  const std::filesystem::path& volume_root() const { return volume_root_; }
  // The mount point of the volume that did not answer: volume_root() or a
  // source's mount point; empty while Working or when Stopped.
  const std::filesystem::path& silent_volume() const { return silent_volume_; }
  // One look while this thread waits; once not Working, the work has been
  // left behind and the verdict stays.
  TargetVerdict look();
  TargetVerdict verdict() const { return verdict_; }
  // The user's stop was seen by a look.
  bool stop_seen() const { return stopped_at_.has_value(); }
  // The user's stop, seen by the job at `at` before this watch began: the
  // grace runs from then, not from this watch's first look.
  void stop_seen_at(TargetWork::Clock::time_point at);

  // Runs `work` (which must own everything it touches) on the watched
  // work's thread and waits for its value, calling `tick` between looks; none
  // when the work was left behind (verdict() says why).
  template <typename Work, typename T = std::invoke_result_t<Work&>>
  std::optional<T> run(Work work, const std::function<void()>& tick = {}) {
    const auto cell = start(std::move(work));
    if (!cell) return std::nullopt;
    return wait(*cell, tick);
  }

  // The same without waiting: the cell to wait on later; none when the work
  // was left behind already.
  template <typename Work, typename T = std::invoke_result_t<Work&>>
  std::shared_ptr<WorkCell<T>> start(Work work) {
    if (!may_start()) return nullptr;
    auto cell = std::make_shared<WorkCell<T>>();
    auto piece = [cell, work = std::move(work)]() mutable {
      try {
        cell->put(work());
      } catch (...) {
        cell->put_exception(std::current_exception());
      }
    };
    if (lane_) {
      lane_->run(std::move(piece));
    } else {
      // No thread to spare: the work runs here, unwatched.
      TargetWork::Scope scope(work_);
      piece();
    }
    return cell;
  }

  // Waits for work started elsewhere on the watched work.
  template <typename T>
  std::optional<T> wait(WorkCell<T>& cell, const std::function<void()>& tick = {}) {
    for (;;) {
      const bool done = cell.wait_for(kLookEvery);
      // An outcome that came with the target left hung (a read-back given
      // up) is no outcome: the target stopped answering.
      if (done && !work_->seen_not_answering()) return cell.take();
      if (!done && tick) tick();
      if (look() != TargetVerdict::Working) {
        cell.leave();
        return std::nullopt;
      }
    }
  }

  static constexpr std::chrono::milliseconds kLookEvery{50};

 private:
  TargetVerdict leave(TargetVerdict why, const std::filesystem::path& silent = {});
  // A look before a piece starts: false once the work is left, or left now
  // for a target already known silent.
  bool may_start();

  std::shared_ptr<TargetWork> work_;
  std::shared_ptr<TargetLane> lane_;
  std::filesystem::path volume_root_;
  std::filesystem::path silent_volume_;
  std::function<bool()> stop_, pause_;
  TargetVerdict verdict_ = TargetVerdict::Working;
  std::optional<TargetWork::Clock::time_point> stopped_at_;
  // The verdict on the volumes a call has waited on for the stall limit.
  VolumeWatch watch_;
};

}  // namespace corvak::transfer
