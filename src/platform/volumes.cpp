#include "platform/volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <blkid/blkid.h>

#include <fstream>
#include <sstream>

#include "runtime/text.h"

namespace corvak {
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

std::optional<fs::path> volumes_root_of_path(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& c : path.lexically_normal()) parts.push_back(c);
  const auto root = [&](size_t depth) -> std::optional<fs::path> {
    if (parts.size() <= depth || parts[depth].empty()) return std::nullopt;
    fs::path r;
    for (size_t i = 0; i <= depth; ++i) r /= parts[i];
    return r;
  };
  if (parts.size() < 2 || parts[0] != "/") return std::nullopt;
  if (parts[1] == "media") return root(3);                                   // /media/<user>/<name>
  if (parts[1] == "run" && parts.size() > 2 && parts[2] == "media") return root(4);  // /run/media/<user>/<name>
  if (parts[1] == "mnt") return root(2);                                     // /mnt/<name>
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

fs::path volume_root_of(const fs::path& path) {
  fs::path p = nearest_existing(path.lexically_normal());
  const auto dev = device_of(p);
  if (!dev) return "/";
  while (p.has_parent_path() && p.parent_path() != p) {
    const auto up = device_of(p.parent_path());
    if (!up || *up != *dev) return p;
    p = p.parent_path();
  }
  return "/";
}

namespace {
std::optional<std::string> probe_value(const std::string& device, const char* name) {
  std::optional<std::string> found;
  if (blkid_probe probe = blkid_new_probe_from_filename(device.c_str())) {
    const char* value = nullptr;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, name, &value, nullptr) == 0 && value) {
      found = value;
    }
    blkid_free_probe(probe);
  }
  return found;
}
}  // namespace

std::optional<std::string> file_system_type_name(const fs::path& path) {
  const auto dev = device_of(path);
  if (!dev) return std::nullopt;
  if (auto m = mount_of_device(*dev)) {
    std::string t = m->fs_type;
    // FUSE drivers (exFAT and NTFS on older kernels) hide the real type.
    if (t == "fuseblk" && m->source.starts_with("/dev/")) t = probe_value(m->source, "TYPE").value_or(t);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> free_space_at(const fs::path& path) {
  struct statvfs sv {};
  if (::statvfs(nearest_existing(path).c_str(), &sv) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
}

DiskFacts read_disk_info(const fs::path& mount_point) {
  DiskFacts facts;
  const auto dev = device_of(mount_point);
  if (!dev) return facts;
  facts.device = *dev;
  // The UUID link whose target is this volume's block device.
  std::error_code ec;
  for (fs::directory_iterator it("/dev/disk/by-uuid", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == *dev) {
      facts.identity = it->path().filename().string();
      break;
    }
  }
  if (!facts.identity) {
    // Without udev there are no by-uuid links: read the superblock.
    if (auto m = mount_of_device(*dev); m && m->source.starts_with("/dev/")) {
      facts.identity = probe_value(m->source, "UUID");
    }
  }
  // sysfs knows the disk behind a partition and whether it is removable.
  const fs::path dev_dir = "/sys/dev/block/" + std::to_string(major(*dev)) + ":" + std::to_string(minor(*dev));
  fs::path disk = fs::canonical(dev_dir, ec);
  if (!ec) {
    if (fs::exists(disk / "partition")) disk = disk.parent_path();
    const std::string name = disk.filename().string();
    facts.disk_image = name.starts_with("loop");
    if (!facts.disk_image) {
      facts.removable = read_small_file(disk / "removable") == "1" || name.starts_with("mmcblk");
    }
  }
  return facts;
}

DiskFacts cached_disk_info(const fs::path& mount_point) {
  // The facts come from sysfs and a directory of links, cheap enough to read
  // every time; not caching them means a different card mounted at the same
  // /media/<user>/<LABEL> is never taken for the first one.
  return read_disk_info(mount_point);
}

bool volume_available(const fs::path& path) {
  const auto root = volumes_root_of_path(path);
  if (!root) return true;  // on the start-up disk or another fixed mount
  return is_mount_point(*root);
}

}  // namespace corvak

namespace corvak {

bool volume_available_cached(VolumeAvailabilityMemo& memo, const fs::path& path) {
  const auto root = volumes_root_of_path(path);
  if (!root) return true;
  auto [it, inserted] = memo.try_emplace(*root, false);
  if (inserted) it->second = is_mount_point(*root);
  return it->second;
}

std::optional<std::string> volume_name_of(const fs::path& path) {
  const auto root = volumes_root_of_path(path);
  if (!root) return std::nullopt;
  return utf8_lossy(root->filename().native());
}

}  // namespace corvak
