/*
 * Finds waiting jobs whose source card is gone from its recorded path, looks for the card's
 * identity among the mounted volumes and rewrites the job's paths to the new place. Candidates are
 * copied out under the registry lock, the disks are asked with the lock released, and the lock is
 * taken again for each move. Because the registry can change in between, each move first confirms
 * that the job and its volume are still as they were copied.
 */
#include "transfer/moved_cards.h"

#include <functional>
#include <map>

#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "transfer/volume_identity.h"

namespace corvak::transfer {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPhonePrefix = "iphone:";

std::optional<std::string> moved_text(const std::string& text, const std::string& from,
                                      const std::string& to) {
  if (text == from) return to;
  // The slash must follow `from` directly: moving /media/A001 to /media/A0011 turns
  // /media/A001/DCIM into /media/A0011/DCIM but leaves /media/A001X alone. For this, `from` must
  // not end in a slash.
  if (text.size() > from.size() && text.starts_with(from) && text[from.size()] == '/')
    return to + text.substr(from.size());
  return std::nullopt;
}

void move_strings(nlohmann::json& value, const std::string& from, const std::string& to) {
  if (value.is_string()) {
    if (auto moved = moved_text(value.get_ref<const std::string&>(), from, to)) value = *moved;
  } else if (value.is_array() || value.is_object()) {
    // Iterating an object gives its values, so keys that hold a path stay as they are.
    for (auto& item : value) move_strings(item, from, to);
  }
}

// Tested when candidates are collected and again before the move, since a resume may start in
// between.
bool waiting(const TransferJob& job) {
  return job.hal == TransferState::Bekliyor && !job.onay_bekliyor && !job.resume_started;
}

struct Lost {
  std::string job_id;
  Birim birim;
};

}  // namespace

std::vector<MountedIdentity> mounted_identities() {
  std::vector<MountedIdentity> found;
  std::map<fs::path, std::size_t> at;
  for (const auto& m : read_mounts()) {
    if (!m.source.starts_with("/dev/")) continue;
    // Only a removable volume: one mounted directly in a media folder.
    if (const auto root = volumes_root_of_path(m.mount_point); !root || *root != m.mount_point)
      continue;
    // Stacked mounts: only the top one at a place counts.
    if (auto it = at.find(m.mount_point); it != at.end()) found[it->second].identity.clear();
    at[m.mount_point] = found.size();
    found.push_back({m.mount_point, {}});
  }
  std::erase_if(found, [](MountedIdentity& v) {
    // By the mount table: a stat of a hung card's root waits without bound.
    if (!is_mount_point_by_table(v.mount_point) || !volume_answers(v.mount_point)) return true;
    // Reached only after the volume has answered, so a hung one is not asked for its identity. A
    // volume without one cannot be matched and is dropped.
    const auto identity = read_disk_info(v.mount_point).identity;
    if (!identity) return true;
    v.identity = *identity;
    return false;
  });
  return found;
}

void move_job_volume(TransferJob& job, const std::string& from, const std::string& to) {
  move_strings(job.args, from, to);
  for (auto& b : job.volumes)
    if (auto moved = moved_text(b.yol, from, to)) b.yol = *moved;
  // Map keys cannot be changed in place, so the map is rebuilt. If two keys become the same path,
  // the later one's name stays.
  std::map<std::string, std::string> folders;
  for (auto& [kaynak, ad] : job.folders)
    folders[moved_text(kaynak, from, to).value_or(kaynak)] = ad;
  job.folders = std::move(folders);
}

namespace {

// `mounted` is read only when some volume is missing from its place.
std::size_t follow_moved_cards(const std::function<std::vector<MountedIdentity>()>& mounted) {
  // Holds copies, as pointers into the registry could go stale once its lock is released.
  std::vector<Lost> lost;
  {
    auto registry = transfer_registry().lock();
    if (!registry) return 0;
    for (const auto& job : (*registry)->jobs) {
      if (!waiting(job)) continue;
      for (const auto& b : job.volumes)
        if (!b.hedef && b.kimlik && !b.yol.starts_with(kPhonePrefix)) lost.push_back({job.id, b});
    }
  }
  // Read outside the registry lock: the checks go to the disks.
  std::erase_if(lost, [](const Lost& l) { return transfer_path_available(l.birim.yol); });
  if (lost.empty()) return 0;
  const std::vector<MountedIdentity> volumes = mounted();
  std::size_t moved = 0;
  for (const auto& l : lost) {
    std::optional<std::string> to;
    for (const auto& v : volumes)
      if (v.identity == *l.birim.kimlik && v.mount_point.native() != l.birim.yol)
        to = v.mount_point;
    if (!to) continue;
    // The job may have ended, resumed or changed this volume while the lock was free. The search
    // below compares every field of Birim, so an altered entry is skipped.
    auto registry = transfer_registry().lock();
    if (!registry) return moved;
    TransferJob* job = (*registry)->find(l.job_id);
    if (job == nullptr || !waiting(*job) ||
        std::ranges::find(job->volumes, l.birim) == job->volumes.end())
      continue;
    move_job_volume(*job, l.birim.yol, *to);
    ++moved;
    write_log_line(kLogInfo, "yarım aktarımın kartı başka yerde takılı: " +
                                 short_display_path(l.birim.yol) + " → " + short_display_path(*to));
  }
  return moved;
}

}  // namespace

std::size_t follow_moved_cards(const std::vector<MountedIdentity>& mounted) {
  // A lambda converts to std::function but not to a vector, so this calls the overload above and
  // not itself.
  return follow_moved_cards([&] { return mounted; });
}

std::size_t follow_moved_cards() {
  return follow_moved_cards(std::function<std::vector<MountedIdentity>()>(mounted_identities));
}

}  // namespace corvak::transfer
