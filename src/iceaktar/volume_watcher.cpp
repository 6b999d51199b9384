/*
 * Follows the mounted volumes on one thread and passes changes on to the rest of the application.
 * run_volume_watcher takes a baseline with start(), then alternates a wait of up to 3 s with a
 * round, which runs whether or not the wait saw a change. A round compares the fresh listing with
 * previous_: additions lead to notices, identity records, another try for clips and a clean-up
 * pass, removals to notices alone. The notice times, the transfer registry and the machine state
 * each have their own lock, and the code here takes them one at a time.
 */
#include "iceaktar/volume_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "app/app.h"
#include "dil_kaydi/native_language.h"
#include "iceaktar/volume_reconcile.h"
#include "makine/bookkeeping.h"
#include "makine/job_table.h"
#include "makine/snapshot.h"
#include "platform/volumes.h"
#include "runtime/clock.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "transfer/cleanup.h"
#include "transfer/registry.h"
#include "transfer/volume_identity.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;

namespace {

// Counted from the last notice let through, since a suppressed one stores no time: after one at
// 50000 ms, a second at 59999 is dropped and one at 60000 goes out.
constexpr std::uint64_t kNoticeRepeatMs = 10000;
constexpr auto kRound = std::chrono::seconds(3);

Guarded<std::map<std::string, std::uint64_t>>& disk_notice_times() {
  static Guarded<std::map<std::string, std::uint64_t>> times;
  return times;
}

std::string name_of(const fs::path& point) { return utf8_lossy(point.filename().native()); }

// The search resumes behind the inserted text, so a volume whose name itself contains the pattern
// is not replaced again without end. `from` must not be empty, as an empty pattern matches
// everywhere.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<Sighting> identities_of(const std::vector<fs::path>& points) {
  std::vector<Sighting> found;
  for (const auto& p : points) {
    if (auto id = volume_kind_and_name(p))
      found.push_back({utf8_lossy(p.native()), id->ad, id->uuid, id->tur});
  }
  return found;
}

std::string joined_names(const std::vector<fs::path>& points) {
  std::string out;
  for (const auto& p : points) {
    if (!out.empty()) out += ", ";
    out += name_of(p);
  }
  return out;
}

}  // namespace

void notify_disk_change(const DiskNoticeServices& services, const std::string& name, bool removed,
                        bool flag) {
  if (name.empty()) return;
  const std::uint64_t now = services.now_ms();
  // Stays null for a removal that touched no transfer: that one shows nothing and stores no time
  // that could hold back a later notice.
  const char* key = nullptr;
  if (!removed) {
    key = flag ? "notifications.disk_card_inserted" : "notifications.disk_inserted";
  } else if (flag) {
    key = "notifications.disk_ejected_job";
  }
  {
    // The repeat check and the store of the new time share one lock, so two callers with the same
    // name cannot both pass.
    auto times = disk_notice_times().lock();
    if (!times) return;
    const auto setting = services.read_setting("disk.bildirim");
    const bool on = !(setting && *setting == "0");
    const bool focused = services.window_focused();
    const auto it = (*times)->find(name);
    // A stored time ahead of now counts as a repeat too; testing it first keeps the unsigned
    // subtraction from wrapping.
    const bool repeated =
        it != (*times)->end() && (now < it->second || now - it->second < kNoticeRepeatMs);
    if (!on || focused || key == nullptr || repeated) return;
    (**times)[name] = now;
  }
  std::string text = native_text(services.language(), key).value_or("");
  replace_all(text, "{name}", name);
  if (!text.empty()) services.show(text);
}

std::int64_t refresh_mounted_volume_identities(db::Connection& db,
                                               const std::vector<fs::path>& mount_points) {
  const std::int64_t now = wall_seconds();
  std::int64_t moved = 0;
  for (const Sighting& s : identities_of(mount_points)) {
    // The caller holds the lock, so no volume is looked at: a sighting that
    // needs its files compared is left for the next one (the volume list and
    // the watcher record every mounted volume again soon).
    if (!files_to_compare(db, s).empty()) {
      write_log_line(
          kLogInfo,
          "birim kimliği sonraki görüşe kaldı (dosyaları karşılaştırılacak): " + s.mount_path);
      continue;
    }
    // Nothing needs comparing for this sighting, so the empty set of found sizes is enough.
    moved += reconcile_volume_identity(db, s, now, {});
  }
  return moved;
}

void refresh_mounted_volume_identities(app::App& app, const std::vector<fs::path>& mount_points) {
  auto state = app.try_state();
  if (!state) return;
  const auto found = identities_of(mount_points);
  if (found.empty()) return;
  const auto moved = record_sightings(state->catalogue, found, wall_seconds());
  if (moved && *moved > 0) app.emit("katalog-akti", *moved);
}

void process_cleanup_queue() { transfer::sweep_queued_folders_now(wall_seconds()); }

// A running job matches through any of its volumes, a waiting one only through its `kopan`, which
// is compared with both path and name; jobs in other states do not count. Without the registry
// lock the answer is false.
bool live_transfer_used_volume(const fs::path& mount_point) {
  const std::string path = utf8_lossy(mount_point.native());
  const std::string name = name_of(mount_point);
  auto registry = transfer::transfer_registry().lock();
  if (!registry) return false;
  for (const auto& job : (*registry)->jobs) {
    if (job.hal == transfer::TransferState::Calisiyor) {
      for (const auto& b : job.volumes)
        if (b.yol == path || (!b.ad.empty() && b.ad == name)) return true;
    } else if (job.hal == transfer::TransferState::Bekliyor) {
      if (job.kopan && (*job.kopan == path || *job.kopan == name)) return true;
    }
  }
  return false;
}

// Works in steps with one lock at a time: read which transfer runs, copy its volumes, test their
// paths, then confirm that the same job is still live before writing to its row. If that changed
// in between, nothing is written and the next round tries again.
void update_running_transfer_missing_volume() {
  std::optional<std::uint64_t> running;
  if (auto machine = makine::machine_state().lock()) running = (*machine)->running_transfer;
  if (!running) return;
  // The pointer leads into the registry and is valid only under its lock, which is why the id and
  // the volumes are copied out below.
  const auto first_live = [](transfer::TransferRegistry& r) -> const transfer::TransferJob* {
    for (const auto& job : r.jobs)
      if (job.hal == transfer::TransferState::Calisiyor ||
          job.hal == transfer::TransferState::Duraklatildi)
        return &job;
    return nullptr;
  };
  std::string job_id;
  std::vector<transfer::Birim> volumes;
  {
    auto registry = transfer::transfer_registry().lock();
    if (!registry) return;
    const auto* job = first_live(**registry);
    if (!job) return;
    job_id = job->id;
    volumes = job->volumes;
  }
  // Tested without a lock: a sleeping disk holds no one up.
  std::optional<std::string> missing;
  // Stops at the first missing volume and uses its path when it has no name. If every path is
  // available, `missing` stays empty and clears an earlier mark in the row.
  for (const auto& b : volumes) {
    if (!transfer::transfer_path_available(b.yol)) {
      missing = b.ad.empty() ? b.yol : b.ad;
      break;
    }
  }
  {
    auto registry = transfer::transfer_registry().lock();
    if (!registry) return;
    const auto* job = first_live(**registry);
    if (!job || job->id != job_id) return;
  }
  bool changed = false;
  {
    auto machine = makine::machine_state().lock();
    if (!machine || (*machine)->running_transfer != running) return;
    for (auto& row : (*machine)->jobs) {
      if (row.id != *running) continue;
      if (row.kopan_birim != missing) {
        row.kopan_birim = missing;
        changed = true;
      }
      break;
    }
  }
  // Sent once the machine lock is released, and only after a change, so a volume that stays
  // missing does not send the state every round.
  if (changed) makine::emit_machine_state(true);
}

VolumeWatcher::VolumeWatcher(std::weak_ptr<app::App> app, DiskNoticeServices notices)
    : app_(std::move(app)), notices_(std::move(notices)) {
  // The kernel flags POLLPRI on an open mount table whenever anything is
  // mounted or unmounted, whoever did it.
  mountinfo_fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

VolumeWatcher::~VolumeWatcher() {
  if (mountinfo_fd_ >= 0) ::close(mountinfo_fd_);
}

// The baseline keeps volumes mounted before the watcher began from looking newly added in the
// first round, which would post notices for them.
void VolumeWatcher::start() {
  previous_ = list_mounted_volumes();
  if (auto app = app_.lock()) refresh_mounted_volume_identities(*app, previous_);
  process_cleanup_queue();
}

// Without a descriptor it sleeps the whole limit, so the regular rounds still find changes, only
// later.
bool VolumeWatcher::wait_for_change(std::chrono::milliseconds limit) {
  if (mountinfo_fd_ < 0) {
    std::this_thread::sleep_for(limit);
    return false;
  }
  pollfd p{mountinfo_fd_, POLLPRI, 0};
  const int n = ::poll(&p, 1, static_cast<int>(limit.count()));
  if (n > 0 && (p.revents & (POLLPRI | POLLERR))) {
    // Reading the table to its end clears the flag until the next change.
    char buf[4096];
    ::lseek(mountinfo_fd_, 0, SEEK_SET);
    while (::read(mountinfo_fd_, buf, sizeof buf) > 0) {
    }
    return true;
  }
  return false;
}

void VolumeWatcher::round() {
  update_running_transfer_missing_volume();
  const auto current = list_mounted_volumes();
  std::vector<fs::path> added, removed;
  for (const auto& p : current)
    if (std::find(previous_.begin(), previous_.end(), p) == previous_.end()) added.push_back(p);
  for (const auto& p : previous_)
    if (std::find(current.begin(), current.end(), p) == current.end()) removed.push_back(p);
  // Replaced before the changes are handled, and even when the app is gone, so a change counts in
  // one round only.
  previous_ = current;

  auto app = app_.lock();
  if (app) {
    for (const auto& p : added) {
      const std::string yol = utf8_lossy(p.native());
      // The mount listing has only paths; the name and the card flag come from here. A path
      // without an entry gets no notice.
      for (const auto& v : list_external_volumes()) {
        if (v.yol != yol) continue;
        notify_disk_change(notices_, v.ad, false, v.kart);
        break;
      }
    }
    for (const auto& p : removed)
      notify_disk_change(notices_, name_of(p), true, live_transfer_used_volume(p));
  }
  if (added.empty()) return;
  write_log_line(kLogInfo,
                 "birim takıldı: " + joined_names(added) + " — okunamayan klipler yeniden sırada");
  makine::forget_unreachable_clips();
  if (app) refresh_mounted_volume_identities(*app, added);
  process_cleanup_queue();
}

void run_volume_watcher(std::weak_ptr<app::App> app) {
  // Declared before the watcher and kept for the life of the thread, because job_end_services
  // receives a bare pointer to it.
  std::shared_ptr<app::AppState> state;
  if (auto a = app.lock()) state = a->try_state();
  VolumeWatcher watcher(app, transfer::job_end_services(state.get()));
  watcher.start();
  for (;;) {
    (void)watcher.wait_for_change(std::chrono::duration_cast<std::chrono::milliseconds>(kRound));
    watcher.round();
  }
}

namespace volume_watcher_detail {
void reset_notice_times() {
  if (auto t = disk_notice_times().lock()) (*t)->clear();
}
}  // namespace volume_watcher_detail

}  // namespace corvak::iceaktar
