#include "platform/exit_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/volume_answers.h"
#include "platform/volumes.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;
namespace {

struct MountOf {
  fs::path mount_point;
  std::string fs_type;
};

// Mount id -> its mount point and type, from the mount table alone.
std::map<int, MountOf> mounts_by_id() {
  std::map<int, MountOf> out;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    int id = 0;
    std::string parent, majmin, root, point, field;
    if (!(f >> id >> parent >> majmin >> root >> point)) continue;
    while (f >> field && field != "-") {
    }
    std::string type;
    if (!(f >> type)) continue;
    // The mount point's blanks come escaped ("\040"); parse_mountinfo decodes them.
    const auto decoded = parse_mountinfo("0 0 0:0 / " + point + " rw - x x\n");
    out[id] = {decoded.empty() ? fs::path(point) : decoded.front().mount_point, type};
  }
  return out;
}

std::optional<int> mount_id_of(int fd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("mnt_id:")) return std::atoi(line.c_str() + 7);
  }
  return std::nullopt;
}

// A close of a file there may wait on a daemon or a server that does not
// answer, or on a volume a read of ours is already stuck on.
bool may_not_answer(const MountOf& m, const std::set<fs::path>& stuck) {
  const std::string& t = m.fs_type;
  if (t == "fuse" || t == "fuseblk" || t.starts_with("fuse.") || is_network_type(t)) return true;
  return stuck.contains(m.mount_point);
}

}  // namespace

void put_failing_descriptors_over_for_exit(std::span<const int> keep) {
  // A path-only descriptor of the null device: a write, fsync, flock or read
  // on it fails (EBADF) and an openat below it finds no folder (ENOTDIR), so
  // a thread left writing a file it renames afterwards sees its write fail
  // instead of publishing a file cut short.
  const int null = ::open("/dev/null", O_PATH | O_CLOEXEC);
  if (null < 0) return;
  std::set<fs::path> stuck;
  for (const auto& p : stuck_mount_points()) stuck.insert(p);
  const auto mounts = mounts_by_id();
  std::vector<int> others, files;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || fd == own || fd == null ||
          std::ranges::find(keep, static_cast<int>(fd)) != keep.end())
        continue;
      // The link names what the descriptor is without asking its file system.
      char target[4096];
      const std::string link = "/proc/self/fd/" + std::string(e->d_name);
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      (target[0] == '/' ? files : others).push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
  }
  // Sockets, pipes and the like first: the display connection and the
  // listening sockets are what a new start or the desktop waits for.
  for (const int fd : others) (void)::dup2(null, fd);
  for (const int fd : files) {
    const auto id = mount_id_of(fd);
    if (!id) continue;
    const auto m = mounts.find(*id);
    if (m == mounts.end() || may_not_answer(m->second, stuck)) continue;
    // A lock of ours (the instance lock among them) goes with its descriptor,
    // even where another process still shares the open file.
    (void)::flock(fd, LOCK_UN);
    (void)::dup2(null, fd);
  }
  ::close(null);
}

}  // namespace platform
}  // namespace corvak
