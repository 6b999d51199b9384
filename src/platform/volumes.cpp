#include "platform/volumes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <blkid/blkid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/bounded_look.h"
#include "platform/mount_of.h"
#include "platform/volume_answers.h"
#include "runtime/guarded.h"
#include "runtime/text.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

namespace {

std::string unescape_mount_field(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

fs::path nearest_existing(fs::path p) {
  for (;;) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 || !p.has_parent_path() || p.parent_path() == p) return p;
    p = p.parent_path();
  }
}

std::optional<MountEntry> mount_of_device(dev_t dev) {
  std::optional<MountEntry> found;
  for (auto& m : read_mounts()) {
    if (m.device == dev) found = m;  // the last one is on top
  }
  return found;
}

std::string read_small_file(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(const std::string& text) {
  std::vector<MountEntry> mounts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string id, parent, majmin, root, mount_point, options;
    if (!(f >> id >> parent >> majmin >> root >> mount_point >> options)) continue;
    std::string field;
    while (f >> field && field != "-") {
    }
    std::string fs_type, source;
    if (!(f >> fs_type >> source)) continue;
    const size_t colon = majmin.find(':');
    if (colon == std::string::npos) continue;
    MountEntry m;
    m.device = makedev(std::stoul(majmin.substr(0, colon)), std::stoul(majmin.substr(colon + 1)));
    m.mount_point = unescape_mount_field(mount_point);
    m.fs_type = fs_type;
    m.source = unescape_mount_field(source);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::vector<MountEntry> read_mounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream buf;
  buf << in.rdbuf();
  return parse_mountinfo(buf.str());
}

std::optional<MountEntry> mount_at(const std::vector<MountEntry>& mounts, const fs::path& point) {
  const fs::path wanted = point.lexically_normal();
  std::optional<MountEntry> found;
  for (const auto& m : mounts)
    if (m.mount_point.lexically_normal() == wanted) found = m;  // the last one is on top
  return found;
}

bool mount_table_lists(const fs::path& path) { return mount_at(read_mounts(), path).has_value(); }

namespace {
std::mutex g_test_root_mutex;
fs::path g_test_root;

// The first component below `base`, when `path` lies strictly under it.
std::optional<fs::path> child_under(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  if (p == path.end() || p->empty()) return std::nullopt;
  return base / *p;
}
}  // namespace

void set_test_media_root(const fs::path& root) {
  std::lock_guard lock(g_test_root_mutex);
  g_test_root = root.empty() ? fs::path() : root.lexically_normal();
}

std::optional<fs::path> test_media_root() {
  std::lock_guard lock(g_test_root_mutex);
  if (g_test_root.empty()) return std::nullopt;
  return g_test_root;
}

std::vector<fs::path> media_roots() {
  if (auto test = test_media_root()) return {*test};
  std::string user;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
  std::vector<fs::path> roots;
  if (!user.empty()) {
    roots.push_back(fs::path("/media") / user);
    roots.push_back(fs::path("/run/media") / user);
  }
  roots.push_back("/mnt");
  return roots;
}

std::optional<fs::path> volumes_root_of_path(const fs::path& path) {
  if (auto test = test_media_root()) {
    if (auto root = child_under(*test, path.lexically_normal())) return root;
  }
  std::vector<fs::path> parts;
  for (const auto& c : path.lexically_normal()) parts.push_back(c);
  const auto root = [&](size_t depth) -> std::optional<fs::path> {
    if (parts.size() <= depth || parts[depth].empty()) return std::nullopt;
    fs::path r;
    for (size_t i = 0; i <= depth; ++i) r /= parts[i];
    return r;
  };
  if (parts.size() < 2 || parts[0] != "/") return std::nullopt;
  if (parts[1] == "media") return root(3);  // /media/<user>/<name>
  if (parts[1] == "run" && parts.size() > 2 && parts[2] == "media")
    return root(4);                       // /run/media/<user>/<name>
  if (parts[1] == "mnt") return root(2);  // /mnt/<name>
  return std::nullopt;
}

bool is_mount_point(const fs::path& path) {
  if (path == "/") return true;
  const auto dev = device_of(path);
  if (!dev) return false;
  if (!path.has_parent_path() || path.parent_path() == path) return true;
  const auto parent = device_of(path.parent_path());
  return !parent || *parent != *dev;
}

// By the table for the real path, not by walking up while the device stays
// the same: that walk stops at a link to another volume (its own path has
// no mount) and at a nested subvolume (its own device, no mount either).
fs::path volume_root_of(const fs::path& path) { return mount_point_of(path); }

namespace {
std::optional<std::string> probe_value(const std::string& device, const char* name) {
  std::optional<std::string> found;
  if (blkid_probe probe = blkid_new_probe_from_filename(device.c_str())) {
    const char* value = nullptr;
    if (blkid_do_safeprobe(probe) == 0 &&
        blkid_probe_lookup_value(probe, name, &value, nullptr) == 0 && value) {
      found = value;
    }
    blkid_free_probe(probe);
  }
  return found;
}
}  // namespace

std::string file_system_type_name(const MountEntry& m) {
  std::string t = m.fs_type;
  // FUSE drivers (fusefat, exfat-fuse, ntfs-3g) hide the real type.
  if ((t == "fuse" || t == "fuseblk" || t.starts_with("fuse.")) && m.source.starts_with("/dev/"))
    t = probe_value(m.source, "TYPE").value_or(t);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

std::optional<std::string> file_system_type_name(const fs::path& path) {
  const auto dev = device_of(path);
  if (!dev) return std::nullopt;
  if (auto m = mount_of_device(*dev)) return file_system_type_name(*m);
  return std::nullopt;
}

std::optional<std::string> file_system_label(const MountEntry& m) {
  if (!m.source.starts_with("/dev/")) return std::nullopt;
  auto label = probe_value(m.source, "LABEL");
  if (label && label->empty()) label.reset();
  return label;
}

std::optional<std::string> file_system_label(const fs::path& mount_point) {
  const auto dev = device_of(mount_point);
  if (!dev) return std::nullopt;
  const auto m = mount_of_device(*dev);
  if (!m) return std::nullopt;
  return file_system_label(*m);
}

std::optional<std::uint64_t> free_space_at(const fs::path& path) {
  struct statvfs sv {};
  if (::statvfs(nearest_existing(path).c_str(), &sv) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
}

namespace {
// The block device a mount was made from: its own device number, or for a
// mount with a number of no device (a FUSE driver serving /dev/sdb1) the
// device its source names.
dev_t block_device_of(dev_t dev, const std::optional<MountEntry>& mount) {
  if (major(dev) != 0 || !mount || !mount->source.starts_with("/dev/")) return dev;
  struct stat st {};
  if (::stat(mount->source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
  return dev;
}

DiskFacts disk_facts(dev_t mounted_dev, const std::optional<MountEntry>& mount,
                     const fs::path& mount_point) {
  DiskFacts facts;
  facts.device = mounted_dev;
  const dev_t dev = block_device_of(mounted_dev, mount);
  // The UUID link whose target is this volume's block device.
  std::error_code ec;
  for (fs::directory_iterator it("/dev/disk/by-uuid", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) {
      facts.identity = it->path().filename().string();
      break;
    }
  }
  // Without udev there are no by-uuid links: read the superblock.
  if (!facts.identity && mount && mount->source.starts_with("/dev/"))
    facts.identity = probe_value(mount->source, "UUID");
  // sysfs knows the disk behind a partition and whether it is removable.
  const fs::path dev_dir =
      "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  fs::path disk = fs::canonical(dev_dir, ec);
  if (!ec) {
    if (fs::exists(disk / "partition")) disk = disk.parent_path();
    const std::string name = disk.filename().string();
    facts.disk_image = name.starts_with("loop");
    // Test machines have no card reader: their loop-backed volumes under the
    // test root stand for cards.
    if (facts.disk_image && test_media_root() && volumes_root_of_path(mount_point)) {
      facts.disk_image = false;
      facts.removable = true;
    } else if (!facts.disk_image) {
      facts.removable = read_small_file(disk / "removable") == "1" || name.starts_with("mmcblk");
    }
  }
  return facts;
}
}  // namespace

DiskFacts read_disk_info(const fs::path& mount_point) {
  const auto dev = device_of(mount_point);
  if (!dev) return {};
  return disk_facts(*dev, mount_of_device(*dev), mount_point);
}

DiskFacts read_disk_info(const MountEntry& mount) {
  return disk_facts(mount.device, mount, mount.mount_point);
}

fs::path disk_info_source(const MountEntry& mount) {
  return mount.source.starts_with("/dev/") ? fs::path(mount.source) : mount.mount_point;
}

DiskFacts cached_disk_info(const fs::path& mount_point) {
  // The facts come from sysfs and a directory of links, cheap enough to read
  // every time; not caching them means a different card mounted at the same
  // /media/<user>/<LABEL> is never taken for the first one.
  return read_disk_info(mount_point);
}

namespace {
// Whether a removable volume's root is mounted, by the mount table alone: a
// look at the root itself would wait for a card or share that stopped
// answering. A root reached through a link is looked up by its folder's
// real path (that folder lies on a disk that answers).
bool root_mounted(const fs::path& root) {
  const auto mounts = read_mounts();
  if (mount_at(mounts, root)) return true;
  std::error_code ec;
  const fs::path folder = fs::canonical(root.parent_path(), ec);
  return !ec && mount_at(mounts, folder / root.filename()).has_value();
}
}  // namespace

bool volume_available(const fs::path& path) {
  const auto root = volumes_root_of_path(path);
  if (!root) return true;  // on the start-up disk or another fixed mount
  return root_mounted(*root) || is_startup_disk_alias(*root);
}

}  // namespace platform
}  // namespace corvak

namespace corvak {
inline namespace platform {

bool is_startup_disk_alias(const fs::path& path) {
  // Resolved through the bounded look: a root that is a link to a share
  // that hangs must not hold whoever asks.
  return real_path_of(path) == "/";
}

bool volume_available_cached(VolumeAvailabilityMemo& memo, const fs::path& path) {
  const auto root = volumes_root_of_path(path);
  if (!root) return true;
  auto [it, inserted] = memo.try_emplace(*root, false);
  if (inserted) it->second = root_mounted(*root) || is_startup_disk_alias(*root);
  return it->second;
}

namespace {
struct UnreachableRootsCache {
  std::optional<MonotonicClock::time_point> at;
  std::vector<std::string> roots;
  bool refreshing = false;
  // Counts the invalidations: an answer whose look began before one (a card
  // that came back meanwhile) is handed to its caller but never shared.
  std::uint64_t generation = 0;
};
Guarded<UnreachableRootsCache>& unreachable_roots_cache() {
  static Guarded<UnreachableRootsCache> cache;
  return cache;
}
}  // namespace

std::vector<std::string> unreachable_volume_roots(std::span<const std::string> source_paths) {
  static const SteadyClock clock;
  return unreachable_volume_roots(source_paths, clock);
}

std::vector<std::string> unreachable_volume_roots(std::span<const std::string> source_paths,
                                                  const MonotonicClock& clock) {
  std::uint64_t generation = 0;
  bool shares = true;
  {
    auto c = unreachable_roots_cache().lock();
    if (!c) return {};
    const auto now = clock.now();
    if ((*c)->at && (now < *(*c)->at || now - *(*c)->at < std::chrono::milliseconds(2000)))
      return (*c)->roots;
    // Another caller's look is on its way: its predecessor's answer serves
    // meanwhile, unless it was dropped, when this caller looks for itself.
    if ((*c)->refreshing && (*c)->at) return (*c)->roots;
    shares = !(*c)->refreshing;
    (*c)->refreshing = true;
    generation = (*c)->generation;
  }
  // The volumes are tested without the lock: a sleeping disk stalls no one else.
  VolumeAvailabilityMemo memo;
  std::vector<std::string> roots;
  // A volume with a read of ours stuck in the kernel cannot be reached
  // either: its clips are not offered to anything that would read them.
  for (const auto& p : source_paths)
    if (on_stuck_volume(p) || !volume_available_cached(memo, p)) roots.push_back(p);
  const auto done = clock.now();
  if (!shares) return roots;
  if (auto c = unreachable_roots_cache().lock()) {
    (*c)->refreshing = false;
    if ((*c)->generation == generation) {
      (*c)->roots = roots;
      (*c)->at = done;
    }
  }
  return roots;
}

void invalidate_listing_cache() {
  if (auto c = unreachable_roots_cache().lock()) {
    (*c)->at.reset();
    ++(*c)->generation;
  }
}

std::string volume_name_of(const fs::path& path) {
  if (const auto root = volumes_root_of_path(path)) return utf8_lossy(root->filename().native());
  const fs::path name = path.filename();
  if (!name.empty() && name != "." && name != "..") return utf8_lossy(name.native());
  return utf8_lossy(path.native());
}

bool is_network_type(std::string_view type_name) {
  static const std::set<std::string, std::less<>> kNetwork{
      "nfs",    "nfs4",  "cifs",        "smb3",       "smbfs", "afpfs",
      "webdav", "davfs", "fuse.davfs2", "fuse.sshfs", "sshfs"};
  return kNetwork.contains(type_name);
}

bool is_network_volume(const std::string& volume_root) {
  fs::path p = volume_root;
  std::optional<std::string> type;
  while (!(type = file_system_type_name(p)) && p.has_parent_path() && p.parent_path() != p)
    p = p.parent_path();
  return type && is_network_type(*type);
}

namespace {
std::string shown_type_name(const std::string& type) {
  static const std::map<std::string, std::string, std::less<>> kShown{
      {"apfs", "APFS"},   {"hfs", "HFS+"},   {"hfsplus", "HFS+"},
      {"msdos", "FAT32"}, {"vfat", "FAT32"}, {"fat", "FAT32"},
      {"exfat", "exFAT"}, {"ntfs", "NTFS"},  {"ntfs3", "NTFS"}};
  if (auto it = kShown.find(type); it != kShown.end()) return it->second;
  if (is_network_type(type)) return "Ağ";
  return type;
}
}  // namespace

std::optional<std::string> file_system_display_name(const fs::path& path) {
  const auto type = file_system_type_name(path);
  if (!type) return std::nullopt;
  return shown_type_name(*type);
}

std::string file_system_display_name(const MountEntry& mount) {
  return shown_type_name(file_system_type_name(mount));
}

std::vector<fs::path> list_mounted_volumes() { return list_mounted_volumes(read_mounts()); }

std::vector<fs::path> list_mounted_volumes(const std::vector<MountEntry>& mounts) {
  const auto roots = media_roots();
  std::vector<fs::path> found;
  for (const auto& m : mounts) {
    const fs::path point = m.mount_point.lexically_normal();
    if (!point.has_filename()) continue;
    if (std::find(roots.begin(), roots.end(), point.parent_path()) == roots.end()) continue;
    if (std::find(found.begin(), found.end(), point) == found.end()) found.push_back(point);
  }
  return found;
}

namespace {
// Device number -> whether it is a disk image; only grows, so a volume is
// asked once however often the list is drawn.
Guarded<std::map<dev_t, bool>>& disk_image_verdicts() {
  static Guarded<std::map<dev_t, bool>> verdicts;
  return verdicts;
}

// The device number comes from the mount table and the facts through a
// bounded look: a volume whose facts do not answer is no disk image.
bool is_disk_image(const MountEntry& mount) {
  if (auto v = disk_image_verdicts().lock()) {
    if (auto it = (*v)->find(mount.device); it != (*v)->end()) return it->second;
  }
  const auto facts = look_once(disk_info_source(mount), [mount] { return read_disk_info(mount); });
  if (!facts) return false;
  const std::optional<bool> verdict =
      facts->disk_image
          ? std::optional(true)
          : (facts->identity || facts->removable ? std::optional(false) : std::nullopt);
  if (verdict) {
    if (auto v = disk_image_verdicts().lock()) (**v)[mount.device] = *verdict;
  }
  return verdict.value_or(false);
}

std::string lower_text(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}
}  // namespace

std::optional<VolumeSpace> volume_space(const fs::path& mount_point) {
  return look_once(mount_point, [mount_point] {
    VolumeSpace space;
    if (struct statvfs sv{}; ::statvfs(mount_point.c_str(), &sv) == 0) {
      space.total = static_cast<std::uint64_t>(sv.f_frsize) * sv.f_blocks;
      space.available = static_cast<std::uint64_t>(sv.f_frsize) * sv.f_bavail;
    }
    return space;
  });
}

std::optional<bool> is_folder_on(const fs::path& mount_point, const fs::path& path, Links links) {
  return look_once(mount_point, [path, links] {
    struct stat st {};
    const int got =
        links == Links::followed ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return got == 0 && S_ISDIR(st.st_mode);
  });
}

std::vector<ExternalVolume> list_external_volumes() {
  const auto mounts = read_mounts();
  std::vector<ExternalVolume> out;
  for (const auto& point : list_mounted_volumes(mounts)) {
    const std::string name = utf8_lossy(point.filename().native());
    if (name.empty() || name.starts_with(".")) continue;
    const auto mount = mount_at(mounts, point);
    if (!mount || is_disk_image(*mount)) continue;
    // A volume that does not answer keeps its row, with zeros for what
    // could not be read; one that answers "not a folder" is left out.
    const auto folder = is_folder_on(point, point, Links::kept);
    if (folder && !*folder) continue;
    ExternalVolume v;
    v.yol = utf8_lossy(point.native());
    v.ad = name;
    if (const auto space = volume_space(point)) {
      v.kapasite = space->total;
      v.bos = space->available;
    }
    v.kart = is_folder_on(point, point / "DCIM", Links::followed).value_or(false);
    out.push_back(std::move(v));
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(lower_text(out[i].ad), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ExternalVolume> sorted;
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

}  // namespace platform
}  // namespace corvak
