/*
 * Runs each volume's looks one after another on a detached worker, while one watch thread times
 * them all. look_at_source queues a Job in the volume's Lane and starts the worker or the watch if
 * it is not there; run_lane stamps the start of each look, and watch_lanes turns a lane silent
 * once that stamp is too old. The worker clears the silence when its look returns. One mutex
 * guards all lanes, and the callbacks run with it released.
 */
#include "iceaktar/source_looks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "app/panic_hook.h"
#include "app/threads.h"
#include "platform/bounded_look.h"
#include "platform/volume_answers.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// `look` and `failed` run on the volume's worker, `silent` on the watch or on a thread calling
// look_at_source, so the callbacks must not count on one thread.
struct Job {
  std::function<void()> look, silent, failed;
};

struct Lane {
  std::deque<Job> queue;
  bool running = false;                    // its worker is alive
  std::optional<Clock::time_point> since;  // when the look running now began
  std::function<void()> current_silent;    // that look's other answer
  bool silent = false;
};

struct Lanes {
  std::mutex mutex;
  std::condition_variable busy;  // wakes the watch when a look begins
  std::map<fs::path, Lane> by_volume;
  bool watching = false;
};

Lanes& lanes() {
  static auto* all = new Lanes;  // workers left in the kernel may outlive statics
  return *all;
}

void run_lane(const fs::path& volume) {
  Lanes& all = lanes();
  for (;;) {
    Job job;
    {
      std::lock_guard l(all.mutex);
      Lane& lane = all.by_volume[volume];
      // Reached after each look as well as at the start. Clearing the stamp tells the watch that
      // nothing runs here, and a lane that went silent during the look recovers, even if that look
      // failed.
      lane.since.reset();
      lane.current_silent = nullptr;
      if (lane.silent) {
        lane.silent = false;
        write_log_line(kLogInfo,
                       "içe aktarma: " + utf8_lossy(volume.native()) + " yine yanıt veriyor");
      }
      if (lane.queue.empty()) {
        // Set under the same lock that found the queue empty, so a job pushed afterwards sees no
        // worker and starts one instead of being stranded.
        lane.running = false;
        return;
      }
      job = std::move(lane.queue.front());
      lane.queue.pop_front();
      lane.since = Clock::now();
      // A copy kept in the lane lets the watch answer for this look while the worker is still
      // stuck inside it.
      lane.current_silent = job.silent;
      all.busy.notify_all();
    }
    // A look that fails after the watch answered it still calls `failed`, so the caller can get
    // both.
    if (!app::run_catching_panic(job.look)) job.failed();
  }
}

// Finds the looks that have waited the stall limit; their volumes turn
// silent and everything queued there is answered so.
void watch_lanes() {
  Lanes& all = lanes();
  std::unique_lock l(all.mutex);
  for (;;) {
    std::vector<std::function<void()>> answers;
    std::optional<Clock::time_point> next;
    const auto now = Clock::now();
    const auto limit = reader_stall_limit();
    for (auto& [volume, lane] : all.by_volume) {
      // Skipping lanes already silent keeps one stall from being logged and answered again on
      // every round.
      if (lane.silent || !lane.since) continue;
      if (now - *lane.since < limit) {
        const auto due = *lane.since + limit;
        // The earliest deadline wins. With a limit of 30 s and looks begun at 10 s and 25 s, the
        // watch wakes at 40 s and then at 55 s.
        if (!next || due < *next) next = due;
        continue;
      }
      lane.silent = true;
      write_log_line(kLogWarning,
                     "içe aktarma: " + utf8_lossy(volume.native()) + " yanıt vermiyor, bakılmıyor");
      if (lane.current_silent) answers.push_back(std::move(lane.current_silent));
      lane.current_silent = nullptr;
      for (Job& job : lane.queue) answers.push_back(std::move(job.silent));
      lane.queue.clear();
    }
    if (!answers.empty()) {
      l.unlock();
      for (auto& answer : answers) answer();
      l.lock();
      // Looks may have begun or ended while the lock was released, and their wake-up was not
      // waited for, so the lanes are scanned afresh before any wait.
      continue;
    }
    if (next)
      all.busy.wait_until(l, *next);
    else
      all.busy.wait(l);
  }
}

}  // namespace

void look_at_source(const fs::path& path, std::function<void()> look, std::function<void()> silent,
                    std::function<void()> failed) {
  const fs::path volume = mount_point_of(path);
  if (on_stuck_volume(path) || volume_look_pending(volume)) {
    silent();
    return;
  }
  Lanes& all = lanes();
  bool start = false, watch = false;
  {
    std::lock_guard l(all.mutex);
    Lane& lane = all.by_volume[volume];
    if (lane.silent) {
      // Answered outside the lock below.
    } else {
      lane.queue.push_back({std::move(look), silent, std::move(failed)});
      // exchange returns the old flag, so just the caller that found no worker starts one; the
      // line below does the same for the watch.
      start = !std::exchange(lane.running, true);
      watch = !std::exchange(all.watching, true);
      // Empty now means the job belongs to the lane. If it is still set after the lock, the lane
      // was silent and the caller is answered here.
      silent = nullptr;
    }
  }
  if (silent) {
    silent();
    return;
  }
  if (watch) {
    auto started = app::spawn_detached("kaynak-bekcisi", watch_lanes);
    if (!started) {
      std::lock_guard l(all.mutex);
      // Lets the next queued look try again to start the watch.
      all.watching = false;
    }
  }
  if (!start) return;
  auto started = app::spawn_detached("kaynak-bakisi", [volume] { run_lane(volume); });
  if (started) return;
  // No thread to spare: the looks queued here are answered as not answering.
  std::vector<Job> dropped;
  {
    std::lock_guard l(all.mutex);
    Lane& lane = all.by_volume[volume];
    // Other callers may have queued jobs since `running` was set, trusting this worker to come.
    // Theirs are dropped and answered too, and the next look tries for a new thread.
    lane.running = false;
    dropped.assign(std::make_move_iterator(lane.queue.begin()),
                   std::make_move_iterator(lane.queue.end()));
    lane.queue.clear();
  }
  for (Job& job : dropped) job.silent();
}

bool source_silent(const fs::path& path) {
  const fs::path volume = mount_point_of(path);
  {
    std::lock_guard l(lanes().mutex);
    auto it = lanes().by_volume.find(volume);
    if (it != lanes().by_volume.end() && it->second.silent) return true;
  }
  return on_stuck_volume(path) || volume_look_pending(volume);
}

std::string source_volume_name(const fs::path& path) {
  const fs::path volume = mount_point_of(path);
  const fs::path shown = volume == "/" ? path : volume;
  const std::string name = utf8_lossy(shown.filename().native());
  // A path ending in a slash, or "/" itself, has no last component, so the whole path is shown.
  return name.empty() ? utf8_lossy(shown.native()) : name;
}

}  // namespace corvak::iceaktar
