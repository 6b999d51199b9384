#include "transfer/target_work.h"

#include <pthread.h>

#include <algorithm>

namespace corvak::transfer {
namespace {

using namespace std::chrono_literals;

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
  work_->calls_.emplace_back(id_, Clock::now());
}

TargetWork::Call::~Call() {
  if (work_ == nullptr) return;
  std::lock_guard lock(work_->calls_mutex_);
  std::erase_if(work_->calls_, [this](const auto& call) { return call.first == id_; });
}

void TargetWork::note_not_answering() {
  if (t_current) t_current->not_answering_.store(true);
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

bool TargetWork::current_still_wanted() {
  return t_current == nullptr || !t_current->left_behind();
}

void TargetWork::set_stopped() { stopped_.store(true); }
void TargetWork::set_paused(bool paused) { paused_.store(paused); }

TargetWork::Clock::duration TargetWork::longest_call() const {
  std::lock_guard lock(calls_mutex_);
  if (calls_.empty()) return {};
  const auto oldest = std::ranges::min(calls_, {}, [](const auto& call) { return call.second; });
  return Clock::now() - oldest.second;
}

bool TargetWork::seen_not_answering() const { return not_answering_.load(); }

void TargetWork::leave_behind(bool hold_target) {
  std::lock_guard lock(leave_mutex_);
  if (left_behind_.exchange(true)) return;
  // Held by the work itself: a thread that comes back from the kernel drops
  // its share, and the last one lets the target answer again.
  if (hold_target) stuck_.emplace(target_);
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

void TargetWatcher::start_probe() {
  auto answer = std::make_shared<std::atomic<int>>(-1);
  try {
    // volume_answers_soon gives up after kStopGrace and leaves its look behind.
    std::thread([answer, root = volume_root_] {
      answer->store(volume_answers_soon(root) ? 1 : 0);
    }).detach();
  } catch (const std::system_error&) {
    answer->store(1);  // no look to spare: the target is taken to answer
  }
  probe_ = std::move(answer);
}

std::optional<bool> TargetWatcher::probe_answer() const {
  if (!probe_) return std::nullopt;
  const int answer = probe_->load();
  if (answer < 0) return std::nullopt;
  return answer == 1;
}

TargetVerdict TargetWatcher::leave(TargetVerdict why) {
  verdict_ = why;
  work_->leave_behind(why == TargetVerdict::NotAnswering);
  return why;
}

TargetVerdict TargetWatcher::look() {
  if (verdict_ != TargetVerdict::Working) return verdict_;
  const auto now = TargetWork::Clock::now();
  work_->set_paused(pause_ && pause_());
  if (!stopped_at_ && stop_ && stop_()) {
    stopped_at_ = now;
    work_->set_stopped();
    // Asked at once, so that its answer is in when the grace has passed.
    start_probe();
  }
  if (work_->seen_not_answering()) return leave(TargetVerdict::NotAnswering);
  const auto longest = work_->longest_call();
  if (longest == TargetWork::Clock::duration::zero()) return TargetVerdict::Working;
  if (stopped_at_) {
    if (now - *stopped_at_ < kStopGrace) return TargetVerdict::Working;
    // Still in a call on the target after the stop's grace: the user is not
    // kept waiting. A target that does not answer a look either is the
    // reason, and the job waits for it.
    return leave(probe_answer() == true ? TargetVerdict::Stopped : TargetVerdict::NotAnswering);
  }
  if (longest < reader_stall_limit()) return TargetVerdict::Working;
  // A call that long on a target that still answers a look is a slow one
  // (a large flush to a slow disk): it is looked at again a while later.
  if (const auto answer = probe_answer()) {
    if (!*answer) return leave(TargetVerdict::NotAnswering);
    probe_.reset();
    next_probe_ = now + std::max<std::chrono::milliseconds>(reader_stall_limit() / 4, 1s);
  }
  if (!probe_ && now >= next_probe_) start_probe();
  return TargetVerdict::Working;
}

}  // namespace corvak::transfer
