#pragma once
// The lost-file tracker: one thread, "kayip-izci", that watches the folders
// holding catalogued files and, when something changes below them, checks
// only the catalogued files at or below the changed paths and tells the page
// (`dosya-hali`) which of them went missing, came back or became unreadable.
// It reads the catalogue only on a full pass: at start and each time a window
// loses focus. It never writes the catalogue.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/channel.h"
#include "kayip_izci/lost_file_sets.h"
#include "platform/manual_clock.h"
#include "platform/volumes.h"

namespace corvak::app {
class App;
}

namespace corvak::kayip_izci {

inline constexpr const char* kTrackerThreadName = "kayip-izci";
inline constexpr const char* kFileStateEvent = "dosya-hali";
inline constexpr std::size_t kMostWatchRoots = 64;
inline constexpr std::chrono::milliseconds kQuietTime{400};
inline constexpr std::chrono::milliseconds kBatchCap{2000};

// Paths order component by component (std::filesystem::path's own order), so
// all that lies below a directory follows it, and /a/bc never lies below /a/b.
using DirectoryCounts = std::map<std::filesystem::path, std::uint64_t>;
using PathIndex = std::map<std::filesystem::path, std::int64_t>;

// At most 64 directories, in path order, that cover the counted directories:
// nested ones fold into their top, deep ones climb to their parents (never
// above a home folder's level or a mounted volume's root) until few enough
// remain, and then the 64 holding most files are kept.
std::vector<std::filesystem::path> choose_watch_roots(const DirectoryCounts& counts);

// Whether the volume of a path is mounted, remembered per volume for one run.
using VolumeCheck = std::function<bool(VolumeAvailabilityMemo&, const std::filesystem::path&)>;

// Checks every tracked file at or below the changed paths, updates the two id
// sets and answers the states that changed, in ascending id order. A file
// missing with its volume is not reported and keeps its sets.
std::vector<FileState> check_changed_paths(const PathIndex& index,
                                           const std::set<std::filesystem::path>& changed,
                                           const VolumeCheck& volume_available);

// Turns a stream of changes into checks: 400 ms after the last change of a
// burst, and at the latest 2 s after its first even while changes keep coming.
class ChangeBatch {
 public:
  using time_point = MonotonicClock::time_point;
  void add(const std::vector<std::filesystem::path>& paths, time_point now);
  // How long the next wait may last; none while nothing is pending.
  std::optional<std::chrono::nanoseconds> wait_limit(time_point now) const;
  bool due(time_point now) const;
  // The pending paths, leaving the batch empty.
  std::set<std::filesystem::path> take();

 private:
  std::set<std::filesystem::path> pending_;
  std::optional<time_point> first_, last_;
};

struct TrackerMessage {
  std::vector<std::filesystem::path> changed;  // empty: a rescan request
  bool rescan = false;
};
using TrackerChannel = app::Channel<TrackerMessage>;

// Starts the thread once; a second call starts nothing.
void start_lost_file_tracker(std::shared_ptr<app::App> app,
                             std::shared_ptr<const MonotonicClock> clock);
// Asks the running tracker for a full pass; nothing before it started.
void request_lost_file_rescan();

// The thread body; returns when every sending end of its channel is gone.
void run_lost_file_tracker(TrackerChannel::Receiver receiver, TrackerChannel::Sender watcher_sender,
                           std::weak_ptr<app::App> app,
                           std::shared_ptr<const MonotonicClock> clock);

}  // namespace corvak::kayip_izci
