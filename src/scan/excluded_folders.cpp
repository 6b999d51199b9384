/*
 * Decides from a folder's path, its name and the file system beneath it whether a scan should stay
 * out. The checks are layered, each wider one calling the narrower one first, and the cheap tests
 * on the path text run before those that ask the system.
 */
#include "scan/excluded_folders.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <string>

namespace corvak::scan {
namespace {

// Compares whole components, not characters, so /dev/shm is under /dev but /development is not. A
// path is also under itself.
bool under(const std::filesystem::path& path, const std::filesystem::path& top) {
  auto p = path.begin();
  for (auto t = top.begin(); t != top.end(); ++t, ++p)
    if (p == path.end() || *p != *t) return false;
  return true;
}

bool on_virtual_file_system(const std::filesystem::path& path) {
  struct statfs fs {};
  // A path that cannot be queried, for example because it does not exist, is not taken as virtual.
  if (::statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x19800202:  // mqueue
    case HUGETLBFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x42494e4d:  // binfmt_misc
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_system_path(const std::filesystem::path& path) {
  // Resolves dots in the text alone, so /proc/../home is judged as /home.
  const auto normal = path.lexically_normal();
  if (normal.is_absolute()) {
    for (const char* top : {"/proc", "/sys", "/dev"})
      if (under(normal, top)) return true;
    // Paths under /run/media still go through the name and file system checks below.
    if (under(normal, "/run") && !under(normal, "/run/media")) return true;
  }
  std::string name = normal.filename().string();
  // A trailing slash leaves the last component empty: for /card/.git/ the name comes from the
  // parent path, giving .git.
  if (name.empty()) name = normal.parent_path().filename().string();
  if (is_skipped_name(name)) return true;
  return on_virtual_file_system(path);
}

bool is_skipped_name(std::string_view original) {
  std::string name(original);
  // Goes through unsigned char because tolower is undefined for negative values, which bytes of
  // UTF-8 names can be.
  std::ranges::transform(name, name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* exact : {".git", "node_modules", ".trash", ".trashes", ".build"})
    if (name == exact) return true;
  if (name.starts_with(".trash-")) return true;
  for (const char* suffix :
       {".app", ".bundle", ".framework", ".photoslibrary", ".imovielibrary", ".fcpbundle"})
    if (name.ends_with(suffix)) return true;
  return false;
}

bool is_excluded_folder(const std::filesystem::path& path) {
  if (is_system_path(path)) return true;
  std::error_code ec;
  // Takes a .git of any type, as linked worktrees and submodules have a file there instead of a
  // folder. symlink_status does not follow links, so a dangling one counts too.
  return std::filesystem::exists(std::filesystem::symlink_status(path / ".git", ec));
}

bool is_skipped_dir(const std::filesystem::path& path) {
  if (is_excluded_folder(path)) return true;
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  if (is_skipped_name(name)) return true;
  // These are compared in exact case, so a folder named Bin or OPT is still entered.
  for (const char* exact :
       {"bin", "usr", "opt", "dev", ".git", "proc", ".Trash", "Applications", "node_modules"})
    if (name == exact) return true;
  return false;
}

}  // namespace corvak::scan
