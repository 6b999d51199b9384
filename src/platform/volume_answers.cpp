#include "platform/volume_answers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace corvak {
namespace fs = std::filesystem;

namespace {

bool gone_error(int error) {
  return error == ENOTCONN || error == EIO || error == ENODEV || error == ENXIO || error == ESTALE;
}

// A directory opened afresh: the open and the first read go to the file
// system itself, where a stat may be answered from the kernel's cache.
// Gives the name of the first sub-folder when asked; false when the volume
// answers with a "gone" error.
bool folder_answers(const fs::path& folder, std::optional<std::string>* first_folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return !gone_error(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return !gone_error(error);
  }
  bool answers = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      answers = !gone_error(errno);
      break;
    }
    // One read from the file system is the answer asked for.
    if (first_folder == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_DIR) {
      *first_folder = std::string(name);
      break;
    }
  }
  ::closedir(dir);
  return answers;
}

// The device a block-device mount was made from is gone (the reader left
// the bus); other sources (tmpfs, a server share) are not devices.
bool source_device_gone(const fs::path& mount_point, const std::vector<MountEntry>& mounts) {
  const MountEntry* top = nullptr;
  for (const auto& m : mounts)
    if (m.mount_point == mount_point) top = &m;  // the last one is on top
  if (top == nullptr || !top->source.starts_with("/dev/")) return false;
  struct stat st {};
  return ::stat(top->source.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool volume_answers(const fs::path& mount_point, const std::vector<MountEntry>& mounts) {
  std::optional<std::string> first;
  if (!folder_answers(mount_point, &first)) return false;
  if (first && !folder_answers(mount_point / *first, nullptr)) return false;
  return !source_device_gone(mount_point.lexically_normal(), mounts);
}

bool volume_answers(const fs::path& mount_point) {
  return volume_answers(mount_point, read_mounts());
}

}  // namespace corvak
