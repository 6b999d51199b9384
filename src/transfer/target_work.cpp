#include "transfer/target_work.h"

#include <pthread.h>

#include <algorithm>

#include "platform/volume_call.h"

namespace corvak::transfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The work of the calling thread's innermost scope.
thread_local TargetWork* t_current = nullptr;

}  // namespace

TargetWork::TargetWork(std::filesystem::path target) : target_(std::move(target)) {}

TargetWork::Scope::Scope(std::shared_ptr<TargetWork> work)
    : work_(std::move(work)), outer_(t_current) {
  t_current = work_.get();
}

TargetWork::Scope::~Scope() { t_current = outer_; }

std::shared_ptr<TargetWork> TargetWork::current() {
  return t_current ? t_current->shared_from_this() : nullptr;
}

TargetWork::Call::Call() : work_(t_current) {
  if (work_ == nullptr) return;
  std::lock_guard lock(work_->calls_mutex_);
  id_ = ++work_->next_call_;
  work_->calls_.push_back({id_, Clock::now(), {}});
}

TargetWork::Call::Call(const std::filesystem::path& on) : work_(t_current) {
  if (work_ == nullptr) return;
  // By the mount table alone: the volume itself may already hang.
  std::filesystem::path volume = mount_point_of(on);
  std::lock_guard lock(work_->calls_mutex_);
  id_ = ++work_->next_call_;
  work_->calls_.push_back({id_, Clock::now(), std::move(volume)});
}

TargetWork::Call::~Call() {
  if (work_ == nullptr) return;
  std::lock_guard lock(work_->calls_mutex_);
  std::erase_if(work_->calls_, [this](const auto& call) { return call.id == id_; });
  work_->calls_ended_.fetch_add(1, std::memory_order_relaxed);
}

void TargetWork::note_not_answering() {
  if (t_current) t_current->not_answering_.store(true);
}

void TargetWork::note_not_answering(const std::filesystem::path& on) {
  if (t_current == nullptr) return;
  std::filesystem::path volume = mount_point_of(on);
  {
    std::lock_guard lock(t_current->calls_mutex_);
    if (!t_current->not_answering_.load()) t_current->not_answering_volume_ = std::move(volume);
  }
  t_current->not_answering_.store(true);
}

bool TargetWork::cancelled() const { return stopped_.load() || left_behind_.load(); }
bool TargetWork::paused() const { return paused_.load() && !left_behind_.load(); }

std::function<bool()> TargetWork::cancel_test() const {
  return [work = shared_from_this()] { return work->cancelled(); };
}

std::function<bool()> TargetWork::pause_test() const {
  return [work = shared_from_this()] { return work->paused(); };
}

bool TargetWork::left_behind() const { return left_behind_.load(); }

std::function<bool()> TargetWork::still_wanted_test() const {
  return [work = shared_from_this()] { return !work->left_behind(); };
}

bool TargetWork::current_still_wanted() {
  return t_current == nullptr || !t_current->left_behind();
}

void TargetWork::set_stopped() { stopped_.store(true); }
void TargetWork::set_paused(bool paused) { paused_.store(paused); }

TargetWork::Clock::duration TargetWork::longest_call() const {
  const auto oldest = oldest_call();
  return oldest ? oldest->open_for : Clock::duration::zero();
}

std::uint64_t TargetWork::calls_ended() const {
  return calls_ended_.load(std::memory_order_relaxed);
}

std::optional<TargetWork::OpenCall> TargetWork::oldest_call() const {
  std::lock_guard lock(calls_mutex_);
  if (calls_.empty()) return std::nullopt;
  const auto& oldest = std::ranges::min(calls_, {}, &Open::since);
  return OpenCall{Clock::now() - oldest.since, oldest.volume};
}

std::vector<std::filesystem::path> TargetWork::volumes_waited_on(Clock::duration at_least) const {
  std::lock_guard lock(calls_mutex_);
  std::vector<const Open*> waited;
  const auto now = Clock::now();
  for (const auto& call : calls_)
    if (now - call.since >= at_least) waited.push_back(&call);
  std::ranges::sort(waited, {}, &Open::since);
  std::vector<std::filesystem::path> volumes;
  for (const Open* call : waited)
    if (std::ranges::find(volumes, call->volume) == volumes.end()) volumes.push_back(call->volume);
  return volumes;
}

bool TargetWork::seen_not_answering() const { return not_answering_.load(); }

std::filesystem::path TargetWork::not_answering_volume() const {
  std::lock_guard lock(calls_mutex_);
  return not_answering_volume_;
}

void TargetWork::leave_behind(bool hold_target, const std::filesystem::path& held) {
  std::lock_guard lock(leave_mutex_);
  if (left_behind_.exchange(true)) return;
  // Held by the work itself: a thread that comes back from the kernel drops
  // its share, and the last one lets the volume answer again.
  if (hold_target) stuck_.emplace(held.empty() ? target_ : held);
}

bool TargetLane::start(std::shared_ptr<TargetWork> work) {
  try {
    std::thread([lane = shared_from_this(), work = std::move(work)] {
      // The kernel keeps 15 bytes; "hedef-isi" is the target's work.
      ::pthread_setname_np(::pthread_self(), "hedef-isi");
      TargetWork::Scope scope(work);
      for (;;) {
        Piece piece;
        {
          std::unique_lock lock(lane->mutex_);
          lane->changed_.wait(lock, [&] { return lane->closed_ || !lane->pieces_.empty(); });
          if (lane->pieces_.empty()) return;
          piece = std::move(lane->pieces_.front());
          lane->pieces_.pop_front();
        }
        piece();
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void TargetLane::run(Piece piece) {
  {
    std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
  }
  changed_.notify_one();
}

void TargetLane::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_one();
}

TargetWatcher::TargetWatcher(std::shared_ptr<TargetWork> work, std::filesystem::path volume_root,
                             std::function<bool()> stop, std::function<bool()> pause)
    : work_(std::move(work)),
      lane_(std::make_shared<TargetLane>()),
      volume_root_(std::move(volume_root)),
      stop_(std::move(stop)),
      pause_(std::move(pause)) {
  if (!lane_->start(work_)) lane_.reset();
}

TargetWatcher::~TargetWatcher() {
  if (lane_) lane_->close();
}

TargetVerdict TargetWatcher::leave(TargetVerdict why, const std::filesystem::path& silent) {
  verdict_ = why;
  if (why == TargetVerdict::NotAnswering) silent_volume_ = silent.empty() ? volume_root_ : silent;
  // The target's own volume is held as the work's target; a source by its
  // mount point.
  const bool on_target = silent_volume_.empty() || silent_volume_ == volume_root_;
  work_->leave_behind(why == TargetVerdict::NotAnswering,
                      on_target ? std::filesystem::path() : silent_volume_);
  return why;
}

bool TargetWatcher::may_start() {
  if (look() != TargetVerdict::Working) return false;
  // Found silent by another call already (the job's start looked at it): no
  // piece of this work starts a call of its own to wait the stall limit.
  if (!stopped_at_ && volume_is_silent(volume_root_)) {
    leave(TargetVerdict::NotAnswering, volume_root_);
    return false;
  }
  return true;
}

void TargetWatcher::stop_seen_at(TargetWork::Clock::time_point at) {
  if (verdict_ != TargetVerdict::Working || stopped_at_) return;
  stopped_at_ = at;
  work_->set_stopped();
}

TargetVerdict TargetWatcher::look() {
  if (verdict_ != TargetVerdict::Working) return verdict_;
  const auto now = TargetWork::Clock::now();
  work_->set_paused(pause_ && pause_());
  if (!stopped_at_ && stop_ && stop_()) {
    stopped_at_ = now;
    work_->set_stopped();
  }
  if (stopped_at_) {
    // The user's stop: work that comes back within the grace is waited for;
    // work still running after it, in a call or not, is left. Nothing looked
    // at from here on blames a volume: the stop came first.
    if (now - *stopped_at_ < kStopGrace) return TargetVerdict::Working;
    return leave(TargetVerdict::Stopped);
  }
  if (work_->seen_not_answering())
    return leave(TargetVerdict::NotAnswering, work_->not_answering_volume());
  // The volumes a call has waited on for the stall limit: the one watch
  // decides (a look still left waiting there, else a fresh look; calls that
  // long on volumes that still answer are slow ones, a large flush to a slow
  // disk, looked at again a while later).
  std::vector<fs::path> waited;
  for (const auto& on : work_->volumes_waited_on(reader_stall_limit()))
    waited.push_back(on.empty() ? volume_root_ : on);
  if (const auto silent = watch_.silent(waited, waited))
    return leave(TargetVerdict::NotAnswering, *silent);
  return TargetVerdict::Working;
}

}  // namespace corvak::transfer
