/*
 * Turns folder events into reports about catalogued files. The watcher's callback and the rescan
 * request both send into one channel, which a single thread empties. A rescan message rebuilds the
 * path index and the watched roots; a change message only joins the batch, and once the batch is
 * due its paths are looked up in the index, the files found are checked and the changed states are
 * emitted. The watcher, the roots and the index belong to that thread and need no lock.
 */
#include "kayip_izci/tracker.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_state.h"
#include "app/read_beside.h"
#include "app/threads.h"
#include "platform/path_queries.h"
#include "platform/recursive_watch.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/path_order.h"
#include "runtime/text.h"

namespace corvak::kayip_izci {
namespace fs = std::filesystem;
namespace {

// Path order puts everything below a directory right after it, so comparing with the last root is
// enough: /m/a 2, /m/a/b 3, /m/c 1 become /m/a 5, /m/c 1.
std::vector<std::pair<fs::path, std::uint64_t>> fold_nested(const DirectoryCounts& counts) {
  std::vector<std::pair<fs::path, std::uint64_t>> roots;
  for (const auto& [dir, count] : counts) {
    if (!roots.empty() && lies_under(dir, roots.back().first))
      roots.back().second += count;
    else
      roots.emplace_back(dir, count);
  }
  return roots;
}

std::size_t normal_components(const fs::path& path) {
  std::size_t n = 0;
  for (const auto& part : path.relative_path())
    if (!part.empty() && part != "." && part != "..") ++n;
  return n;
}

// Roots climb while they stay inside their removable volume, and elsewhere
// while the parent lies three names deep, so a root never becomes /, /home,
// a home folder, /media/<user> or a volume's mount folder.
std::optional<fs::path> climbed(const fs::path& dir) {
  if (!dir.has_relative_path()) return std::nullopt;
  const fs::path parent = dir.parent_path();
  if (parent == dir || parent.empty()) return std::nullopt;
  // Inside a volume depth does not matter: the climb goes on up to the volume's root and stops
  // there.
  if (const auto volume = volumes_root_of_path(dir)) {
    if (dir.lexically_normal() == volume->lexically_normal()) return std::nullopt;
    return parent;
  }
  // /home/u/clips/day1 may climb, as its parent has three names; /home/u/clips stays, as /home/u
  // has two.
  if (normal_components(parent) >= 3) return parent;
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> choose_watch_roots(const DirectoryCounts& counts) {
  auto roots = fold_nested(counts);
  // Each round lifts every root that can climb by one level and folds again. Siblings meet in
  // their parent and their counts add up: clips/a with 2 and clips/b with 3 give clips with 5.
  while (roots.size() > kMostWatchRoots) {
    DirectoryCounts next;
    bool replaced = false;
    for (const auto& [dir, count] : roots) {
      const auto up = climbed(dir);
      if (up) replaced = true;
      next[up ? *up : dir] += count;
    }
    roots = fold_nested(next);
    // When nothing climbed, another round would change nothing, so the list is cut here. Ties in
    // count go by path, which keeps the choice the same from run to run.
    if (!replaced && roots.size() > kMostWatchRoots) {
      std::ranges::stable_sort(roots, [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
      });
      roots.resize(kMostWatchRoots);
      break;
    }
  }
  // The cut may have left the roots in count order; the set restores path order.
  std::set<fs::path> chosen;
  for (const auto& root : roots) chosen.insert(root.first);
  return {chosen.begin(), chosen.end()};
}

std::vector<FileState> check_changed_paths(const PathIndex& index,
                                           const std::set<fs::path>& changed,
                                           const VolumeCheck& volume_available) {
  // Keyed by id, so a file reached through both its own path and its folder's is checked once, and
  // the answers come in id order.
  std::map<std::int64_t, std::string> files;
  // lower_bound lands on the changed path itself or the first entry after it, and the walk ends at
  // the first path outside it, so the rest of the index is not visited.
  for (const fs::path& c : changed)
    for (auto it = index.lower_bound(c); it != index.end() && lies_under(it->first, c); ++it)
      files.emplace(it->second, utf8_lossy(it->first.native()));
  std::vector<FileState> states;
  VolumeAvailabilityMemo memo;
  for (const auto& [id, path] : files) {
    const FilePresence presence = file_presence(path);
    FileState state;
    state.id = id;
    bool in_missing = false, in_unreachable = false;
    if (std::holds_alternative<FileUnreadable>(presence)) {
      state.erisilemiyor = true;
      in_unreachable = true;
    } else if (std::holds_alternative<FileMissing>(presence)) {
      if (!volume_available(memo, path)) continue;  // offline: not reported, sets kept
      state.kayip = true;
      in_missing = true;
    }
    // Both toggles must run, so their answers are stored before the test; a direct || would skip
    // the second. A file that went from missing to unreadable changes both sets but is reported
    // once, and one that came back leaves its set and is reported with no flag.
    const bool a = toggle_tracked_file_id(TrackedSet::Missing, id, in_missing);
    const bool b = toggle_tracked_file_id(TrackedSet::Unreachable, id, in_unreachable);
    if (a || b) states.push_back(state);
  }
  return states;
}

void ChangeBatch::add(const std::vector<fs::path>& paths, time_point now) {
  pending_.insert(paths.begin(), paths.end());
  if (!first_) first_ = now;
  last_ = now;
}

// With the first change at 0 ms, the last at 1900 and now at 1950, quiet leaves 350 ms and the cap
// 50, so the answer is 50. A moment already past gives 0, which is what due() looks for.
std::optional<std::chrono::nanoseconds> ChangeBatch::wait_limit(time_point now) const {
  if (!first_ || !last_) return std::nullopt;
  const auto quiet = *last_ + kQuietTime - now;
  const auto cap = *first_ + kBatchCap - now;
  return std::max(std::chrono::nanoseconds(0), std::min<std::chrono::nanoseconds>(quiet, cap));
}

bool ChangeBatch::due(time_point now) const {
  const auto limit = wait_limit(now);
  return limit && limit->count() == 0;
}

// The times are cleared along with the paths, so wait_limit() answers none and the thread can
// sleep until the next message.
std::set<fs::path> ChangeBatch::take() {
  first_.reset();
  last_.reset();
  return std::exchange(pending_, {});
}

namespace {

Guarded<std::unique_ptr<TrackerChannel::Sender>>& rescan_sender() {
  static Guarded<std::unique_ptr<TrackerChannel::Sender>> sender;
  return sender;
}

struct TrackerState {
  std::unique_ptr<RecursiveWatcher> watcher;
  std::set<fs::path> watched_roots;
  PathIndex tracked_path_index;
};

// An early return keeps the previous index and roots in use.
void refresh_tracked_files(TrackerState& tracker, app::App& app) {
  auto state = app.try_state();
  if (!state) return;
  std::expected<std::vector<LiveFile>, std::string> loaded;
  // Every live file: beside the lock, which the window's commands then get at once.
  if (!app::read_beside_lock(*state, [&](db::Connection& db) { loaded = load_live_files(db); }))
    return;
  if (!loaded) {
    write_log_line(kLogWarning, fill_in("kayıp izci kütüphaneyi okuyamadı: {}", loaded.error()));
    return;
  }
  const std::vector<LiveFile> files = std::move(*loaded);
  VolumeAvailabilityMemo memo;
  DirectoryCounts dirs;
  PathIndex index;
  for (const LiveFile& file : files) {
    const fs::path path(file.path);
    // Files on an absent volume get neither a root nor an index entry, so events cannot reach them
    // before a later full pass finds the volume.
    if (!volume_available_cached(memo, path)) continue;
    if (path.has_parent_path() && path.has_filename()) dirs[path.parent_path()] += 1;
    index[path] = file.id;
  }
  const auto chosen = choose_watch_roots(dirs);
  const std::set<fs::path> wanted(chosen.begin(), chosen.end());
  for (auto it = tracker.watched_roots.begin(); it != tracker.watched_roots.end();) {
    if (wanted.contains(*it)) {
      ++it;
      continue;
    }
    if (tracker.watcher) (void)tracker.watcher->remove(*it);
    it = tracker.watched_roots.erase(it);
  }
  for (const fs::path& root : wanted) {
    if (tracker.watched_roots.contains(root) || !tracker.watcher) continue;
    // A folder that is gone now is tried again at the next full pass.
    if (tracker.watcher->add(root)) tracker.watched_roots.insert(root);
  }
  tracker.tracked_path_index = std::move(index);
}

void report(app::App& app, const std::vector<FileState>& states) {
  if (states.empty()) return;
  auto payload = nlohmann::json::parse(file_states_json(states), nullptr, false);
  if (!payload.is_discarded()) app.emit(kFileStateEvent, payload);
}

}  // namespace

void run_lost_file_tracker(TrackerChannel::Receiver receiver, TrackerChannel::Sender watcher_sender,
                           std::weak_ptr<app::App> app,
                           std::shared_ptr<const MonotonicClock> clock) {
  TrackerState tracker;
  {
    auto sender = std::make_shared<TrackerChannel::Sender>(std::move(watcher_sender));
    // Every event but a read or an open counts; the watcher asks for none of those.
    auto made = RecursiveWatcher::create([sender](const WatchEvent& event) {
      (void)sender->send({event.paths, false});
    });
    if (made) tracker.watcher = std::move(*made);
  }
  // The first pass comes before the loop, so the earliest events already find an index to be
  // checked against.
  if (auto a = app.lock()) refresh_tracked_files(tracker, *a);
  ChangeBatch batch;
  for (;;) {
    std::optional<TrackerMessage> message;
    if (const auto limit = batch.wait_limit(clock->now())) {
      bool closed = false;
      // The wait's length comes from the given clock, but the channel takes a steady_clock
      // deadline, so it is added to that clock's present time. Running out of time gives no
      // message and leaves closed false.
      message = receiver.recv_until(std::chrono::steady_clock::now() + *limit, closed);
      if (closed) break;
    } else {
      message = receiver.recv();
      if (!message) break;
    }
    // The app is held for one round only, so a waiting thread does not keep it alive.
    auto a = app.lock();
    if (message && message->rescan && a) refresh_tracked_files(tracker, *a);
    if (message && !message->rescan) batch.add(message->changed, clock->now());
    if (batch.due(clock->now()) && a) {
      const auto changed = batch.take();
      report(*a, check_changed_paths(tracker.tracked_path_index, changed, volume_available_cached));
    }
  }
}

void start_lost_file_tracker(std::shared_ptr<app::App> app,
                             std::shared_ptr<const MonotonicClock> clock) {
  auto [sender, receiver] = TrackerChannel::make();
  // Copied before the original moves into the slot: one sending end for the watcher, one for
  // rescan requests.
  TrackerChannel::Sender watcher_sender(sender);
  {
    auto slot = rescan_sender().lock();
    // A filled slot marks the tracker as started. It is filled before the thread exists, so an
    // early rescan request waits in the channel.
    if (!slot || **slot) return;
    **slot = std::make_unique<TrackerChannel::Sender>(std::move(sender));
  }
  // The closure is not mutable, so ends captured by value could not be moved out of it; through
  // pointers they can.
  auto rx = std::make_shared<TrackerChannel::Receiver>(std::move(receiver));
  auto tx = std::make_shared<TrackerChannel::Sender>(std::move(watcher_sender));
  auto started =
      app::spawn_detached(kTrackerThreadName, [rx, tx, weak = std::weak_ptr(app), clock] {
        run_lost_file_tracker(std::move(*rx), std::move(*tx), weak, clock);
      });
  if (!started)
    write_log_line(kLogWarning, fill_in("kayip-izci başlatılamadı: {}", started.error()));
}

// Only queues a message; the catalogue is read on the tracker's thread, not the caller's.
void request_lost_file_rescan() {
  auto slot = rescan_sender().lock();
  if (!slot || !**slot) return;
  (void)(**slot)->send({{}, true});
}

}  // namespace corvak::kayip_izci
