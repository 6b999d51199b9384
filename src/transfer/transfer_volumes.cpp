#include "transfer/transfer_volumes.h"

#include <chrono>
#include <memory>

#include "platform/bounded_look.h"
#include "platform/mount_of.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/text.h"

namespace corvak::transfer {
namespace fs = std::filesystem;

std::string volume_for_path(const std::string& path) {
  if (path.starts_with("iphone:")) return "";
  const fs::path p(path);
  for (auto it = p.end(); it != p.begin();) {
    --it;
    const fs::path& c = *it;
    if (!c.empty() && c != "/" && c != "." && c != "..") return utf8_lossy(c.native());
  }
  return path;
}

namespace {

// The volume holding `path` and its identity, looked at on a thread of its
// own and for a moment only: a card or target that hangs must not hold the
// job's start. A volume that does not answer is taken from the mount table,
// its identity with it (the device's facts, read without a look at the
// volume): a waiting job is resumed only on a volume it knows. A look left
// waiting there is no verdict, but the job's next call that waits the stall
// limit on that volume needs no fresh look to find it silent.
struct Looked {
  fs::path root;
  std::optional<std::string> identity;
};
Looked look_at_volume(const fs::path& path) {
  const fs::path point = mount_point_of(path);
  std::optional<Looked> looked;
  if (!real_path_look_left(point))
    looked = look_once(point, [path] {
      Looked l{volume_root_of(path), std::nullopt};
      if (l.root != "/") l.identity = read_disk_info(l.root).identity;
      return l;
    });
  if (looked) return *looked;
  const auto mounts = read_mounts();
  const auto mount = mount_at(mounts, point);
  return {point, mount ? read_disk_info(*mount).identity : std::nullopt};
}

}  // namespace

std::vector<Birim> volume_records_for_paths(const std::vector<std::string>& paths) {
  std::vector<Birim> records;
  for (const auto& path : paths) {
    if (path == "/") continue;
    Birim b;
    b.yol = path;
    if (!path.starts_with("iphone:")) b.kimlik = look_at_volume(path).identity;
    b.ad = volume_for_path(path);
    b.hedef = false;
    records.push_back(std::move(b));
  }
  return records;
}

std::optional<Birim> target_volume_record(const fs::path& target) {
  if (!is_valid_utf8(target.native())) return std::nullopt;
  const Looked looked = look_at_volume(target);
  if (looked.root.empty() || looked.root == "/") return std::nullopt;
  return Birim{looked.root.string(), looked.identity, volume_for_path(looked.root.string()), true};
}

bool add_job_volume(TransferJob& job, const Birim& birim) {
  for (const auto& v : job.volumes) {
    if (v.yol == birim.yol) return false;
  }
  job.volumes.push_back(birim);
  return true;
}

void journal_job_volume(TransferRegistry& registry, std::string_view job_id, const Birim& birim) {
  TransferJob* job = registry.find(job_id);
  if (job != nullptr && add_job_volume(*job, birim)) {
    append_journal_line(registry.journal_folder, job_id, satir::BirimLine{birim});
  }
}

bool is_removable_volume(const fs::path& path) {
  const auto root = volumes_root_of_path(path);
  return root && read_disk_info(*root).removable;
}

}  // namespace corvak::transfer
