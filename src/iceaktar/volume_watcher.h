#pragma once
// The volume watcher "corvak-makine-birim": follows the volumes mounted in
// the media roots for the rest of the application. Each round (every 3 s, and
// at once when the kernel flags a change of /proc/self/mountinfo) it compares
// the mounted volumes with the previous round's; new ones get their
// identities recorded, the unreadable clips another try and the deferred
// clean-up a pass; insertions and removals are told to a user working
// elsewhere; and the running transfer's job row learns which of its volumes
// is missing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "transfer/job_end_notice.h"

namespace corvak::app {
class App;
}

namespace corvak::iceaktar {

inline constexpr const char* kVolumeWatcherThreadName = "corvak-makine-birim";

// Settings, window focus, notifications, wall clock and language.
using DiskNoticeServices = transfer::JobEndServices;

// Posts the notice for one inserted (flag: a camera card) or removed (flag:
// a transfer used it) volume while the window is unfocused and "disk.bildirim"
// is not "0"; one per name in 10 s.
void notify_disk_change(const DiskNoticeServices& services, const std::string& name, bool removed,
                        bool flag);

// Records the identities of the volumes mounted at the paths and announces
// moved files with "katalog-akti". Identities are read before the lock, and
// the volumes' files compared with the catalogue are looked at without it.
void refresh_mounted_volume_identities(app::App& app,
                                       const std::vector<std::filesystem::path>& mount_points);
// The same on a connection the caller holds (the catalogue swap); the count
// of files rows moved. No volume is looked at under that lock: a sighting
// whose files must be compared with the catalogue is left for the next one.
std::int64_t refresh_mounted_volume_identities(
    db::Connection& db, const std::vector<std::filesystem::path>& mount_points);

// One pass over the deferred clean-up queue.
void process_cleanup_queue();

// Whether a transfer that has not ended used the removed volume.
bool live_transfer_used_volume(const std::filesystem::path& mount_point);
// Sets the running transfer's `kopan_birim` to its first missing volume (or
// none); the machine state is sent after a change.
void update_running_transfer_missing_volume();

class VolumeWatcher {
 public:
  VolumeWatcher(std::weak_ptr<app::App> app, DiskNoticeServices notices);
  ~VolumeWatcher();
  VolumeWatcher(const VolumeWatcher&) = delete;
  VolumeWatcher& operator=(const VolumeWatcher&) = delete;

  // The listing at start: identities refreshed and the queue handled once,
  // nothing told or logged.
  void start();
  // Waits for the kernel's mount-table flag, at most `limit`; false without one.
  bool wait_for_change(std::chrono::milliseconds limit);
  void round();

 private:
  std::weak_ptr<app::App> app_;
  DiskNoticeServices notices_;
  std::vector<std::filesystem::path> previous_;
  int mountinfo_fd_ = -1;
};

// The thread body; never returns.
[[noreturn]] void run_volume_watcher(std::weak_ptr<app::App> app);

namespace volume_watcher_detail {
void reset_notice_times();
}  // namespace volume_watcher_detail

}  // namespace corvak::iceaktar
