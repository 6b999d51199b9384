#include "host/file_look_lanes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/panic_hook.h"
#include "app/threads.h"
#include "platform/volume_call.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::host {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One request's answer, taken once: by its look or by the refusal.
struct Ticket {
  enum : int { kOpen, kClaimed, kRefused };
  std::atomic<int> state{kOpen};
  std::function<void()> refused;

  bool take(int as) {
    int open = kOpen;
    return state.compare_exchange_strong(open, as);
  }
};

struct Queued {
  std::function<void(FileLook&)> look;
  std::shared_ptr<Ticket> ticket;
  Clock::time_point since;
};

struct Runner {
  std::shared_ptr<Ticket> ticket;          // the request it serves, if any
  std::optional<Clock::time_point> since;  // waiting on the volume since then
  bool held_silent = false;                // its wait holds the volume silent for every caller
};

// The runner's call came back: the volume it held silent is let go.
void came_back(const fs::path& volume, Runner& runner) {
  if (!std::exchange(runner.held_silent, false)) return;
  release_silent(volume);
}

struct Lane {
  std::deque<Queued> queue;
  std::map<std::uint64_t, Runner> runners;  // every thread alive, left-behind ones included
  bool said_silent = false;
};

}  // namespace

struct FileLookLanes::State {
  FileLookLimits limits;
  mutable std::mutex mutex;
  std::condition_variable changed;  // wakes the watch
  std::map<fs::path, Lane> lanes;
  std::uint64_t next_runner = 0;
  bool watching = false;
  bool closing = false;

  // A runner of the lane has waited a whole bound on the volume.
  bool overdue(const Lane& lane, Clock::time_point now) const {
    for (const auto& [id, runner] : lane.runners)
      if (runner.since && now - *runner.since >= limits.bound) return true;
    return false;
  }
};

namespace {

using State = FileLookLanes::State;

void refuse(const std::vector<std::shared_ptr<Ticket>>& tickets) {
  for (const auto& ticket : tickets)
    if (ticket->take(Ticket::kRefused) && ticket->refused) ticket->refused();
}

class RunningLook final : public FileLook {
 public:
  RunningLook(std::shared_ptr<State> state, fs::path volume, std::uint64_t id,
              std::shared_ptr<Ticket> ticket)
      : state_(std::move(state)), volume_(std::move(volume)), id_(id), ticket_(std::move(ticket)) {}
  void step() override { mark(Clock::now()); }
  void rest() override { mark(std::nullopt); }
  bool claim() override { return ticket_->take(Ticket::kClaimed); }

 private:
  void mark(std::optional<Clock::time_point> since) {
    std::lock_guard l(state_->mutex);
    Lane& lane = state_->lanes[volume_];
    if (auto it = lane.runners.find(id_); it != lane.runners.end()) {
      came_back(volume_, it->second);
      it->second.since = since;
    }
    state_->changed.notify_all();
  }

  std::shared_ptr<State> state_;
  fs::path volume_;
  std::uint64_t id_;
  std::shared_ptr<Ticket> ticket_;
};

void run_lane(const std::shared_ptr<State>& state, const fs::path& volume, std::uint64_t id) {
  for (;;) {
    Queued next;
    {
      std::lock_guard l(state->mutex);
      Lane& lane = state->lanes[volume];
      Runner& self = lane.runners[id];
      came_back(volume, self);
      self.ticket.reset();
      self.since.reset();
      while (!lane.queue.empty() && lane.queue.front().ticket->state.load() != Ticket::kOpen)
        lane.queue.pop_front();
      if (lane.queue.empty()) {
        lane.runners.erase(id);
        if (lane.runners.empty()) {
          if (lane.said_silent)
            write_log_line(kLogInfo, "sayfa dosyaları: " + utf8_lossy(volume.native()) +
                                         " yine yanıt veriyor");
          state->lanes.erase(volume);
        }
        state->changed.notify_all();
        return;
      }
      next = std::move(lane.queue.front());
      lane.queue.pop_front();
      self.ticket = next.ticket;
      self.since = Clock::now();
      state->changed.notify_all();
    }
    RunningLook look(state, volume, id, next.ticket);
    // A look that failed inside: the file cannot be read.
    if (!app::run_catching_panic([&] { next.look(look); })) refuse({next.ticket});
  }
}

// Answers the requests whose looks or waits went a whole bound without a
// step, and everything queued on a volume that went silent.
void watch_lanes(const std::shared_ptr<State>& state) {
  std::unique_lock l(state->mutex);
  while (!state->closing) {
    std::vector<std::shared_ptr<Ticket>> refused;
    std::optional<Clock::time_point> next;
    const auto now = Clock::now();
    const auto due = [&](Clock::time_point at) {
      if (!next || at < *next) next = at;
    };
    for (auto& [volume, lane] : state->lanes) {
      const bool silent = state->overdue(lane, now);
      if (silent != lane.said_silent) {
        lane.said_silent = silent;
        write_log_line(silent ? kLogWarning : kLogInfo,
                       "sayfa dosyaları: " + utf8_lossy(volume.native()) +
                           (silent ? " yanıt vermiyor, istekleri okunamadı sayılıyor"
                                   : " yine yanıt veriyor"));
      }
      for (auto& [id, runner] : lane.runners) {
        if (!runner.since) continue;
        const auto waited = now - *runner.since;
        if (waited < state->limits.bound) {
          due(*runner.since + state->limits.bound);
          continue;
        }
        if (runner.ticket && runner.ticket->state.load() == Ticket::kOpen)
          refused.push_back(runner.ticket);
        // Past the stall limit it is a call stuck in the kernel like any
        // other: the volume is silent for every caller until it comes back.
        if (runner.held_silent) continue;
        if (waited >= reader_stall_limit()) {
          runner.held_silent = true;
          hold_silent(volume);
        } else {
          due(*runner.since + reader_stall_limit());
        }
      }
      for (auto it = lane.queue.begin(); it != lane.queue.end();) {
        if (silent || now - it->since >= state->limits.bound) {
          refused.push_back(std::move(it->ticket));
          it = lane.queue.erase(it);
        } else {
          due(it->since + state->limits.bound);
          ++it;
        }
      }
    }
    if (!refused.empty()) {
      l.unlock();
      refuse(refused);
      l.lock();
      continue;
    }
    if (next)
      state->changed.wait_until(l, *next);
    else
      state->changed.wait(l);
  }
}

}  // namespace

FileLookLanes::FileLookLanes(FileLookLimits limits) : state_(std::make_shared<State>()) {
  state_->limits = limits;
}

FileLookLanes::~FileLookLanes() {
  std::lock_guard l(state_->mutex);
  state_->closing = true;
  state_->changed.notify_all();
}

void FileLookLanes::start(const fs::path& volume, std::function<void(FileLook&)> look,
                          std::function<void()> refused) {
  auto ticket = std::make_shared<Ticket>();
  ticket->refused = std::move(refused);
  // Silent for a job, or a list's look at it still waits: no thread piles on it.
  if (volume_has_call_left(volume)) {
    refuse({ticket});
    return;
  }
  std::optional<std::uint64_t> runner;
  bool watch = false;
  {
    std::lock_guard l(state_->mutex);
    Lane& lane = state_->lanes[volume];
    if (state_->overdue(lane, Clock::now())) {
      // Answered outside the lock below.
    } else {
      lane.queue.push_back({std::move(look), ticket, Clock::now()});
      if (lane.runners.size() < state_->limits.threads) {
        runner = state_->next_runner++;
        lane.runners[*runner];
      }
      watch = !std::exchange(state_->watching, true);
      ticket.reset();
      state_->changed.notify_all();
    }
  }
  if (ticket) {
    refuse({ticket});
    return;
  }
  if (watch &&
      !app::spawn_detached("sayfa-dosya-bekcisi", [state = state_] { watch_lanes(state); })) {
    std::lock_guard l(state_->mutex);
    state_->watching = false;
  }
  if (!runner) return;  // a thread of the lane takes it once it is free
  if (app::spawn_detached("yerel-dosya",
                          [state = state_, volume, id = *runner] { run_lane(state, volume, id); }))
    return;
  // No thread to spare: what waits for one on this lane cannot be read.
  std::vector<std::shared_ptr<Ticket>> dropped;
  {
    std::lock_guard l(state_->mutex);
    Lane& lane = state_->lanes[volume];
    lane.runners.erase(*runner);
    if (lane.runners.empty()) {
      for (Queued& q : lane.queue) dropped.push_back(std::move(q.ticket));
      state_->lanes.erase(volume);
    }
  }
  refuse(dropped);
}

std::size_t FileLookLanes::threads(const fs::path& volume) const {
  std::lock_guard l(state_->mutex);
  const auto it = state_->lanes.find(volume);
  return it == state_->lanes.end() ? 0 : it->second.runners.size();
}

FileLookLanes& page_file_lanes() {
  static auto* lanes = new FileLookLanes;  // its threads may outlive statics
  return *lanes;
}

}  // namespace corvak::host
