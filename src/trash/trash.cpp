#include "trash/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/desktop_trash.h"
#include "platform/volumes.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "transfer/source_files.h"

namespace corvak::trash {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoTrash =
    "bu birimde geri alınabilir çöp kutusu yok — dosya yerinde bırakıldı";

// File systems whose trash the desktop restores from.
constexpr std::array<std::string_view, 9> kTrashCapable = {
    "ext2", "ext3", "ext4", "btrfs", "xfs", "f2fs", "zfs", "bcachefs", "tmpfs"};
constexpr std::array<std::string_view, 3> kNoTrashTypes = {"ntfs", "ntfs3", "ntfs-3g"};
constexpr std::array<std::string_view, 4> kFatFamily = {"msdos", "exfat", "vfat", "fat"};

template <size_t N>
bool in(const std::array<std::string_view, N>& list, const std::string& word) {
  for (auto w : list) {
    if (w == word) return true;
  }
  return false;
}

// Makes the volume's own trash folder ($topdir/.Trash-$uid with its files
// and info folders, readable by the user alone) where it is missing.
bool make_volume_trash(const fs::path& trash) {
  for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      write_log_line(kLogWarning,
                     "çöp kutusu klasörü açılamadı: " + short_display_path(folder.string()) + ": " +
                         os_error_text(errno));
      return false;
    }
  }
  write_log_line(kLogInfo,
                 "sabit diskte çöp kutusu klasörü açıldı: " + short_display_path(trash.string()));
  return true;
}

// Whether the fixed FAT volume has its trash folder, made when missing; per
// volume root. The lock guards the answers alone, never the look: a volume
// that hangs there would hold every other volume's question too.
bool fat_volume_has_trash(const fs::path& root, const fs::path& path) {
  static std::mutex mutex;
  static std::map<std::string, bool> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(root.string()); it != cache.end()) return it->second;
  }
  const fs::path trash = trash_folder_for(path);
  std::error_code ec;
  const bool ok = fs::is_directory(trash, ec) || make_volume_trash(trash);
  std::lock_guard lock(mutex);
  cache[root.string()] = ok;
  return ok;
}

// Where the desktop's trash put the file: the entry of a trash folder of its
// volume that is still the same inode; the trash folder when none is found.
fs::path trashed_entry(const fs::path& path, const struct stat& before) {
  const fs::path home_trash = trash_folder_for(path);
  const fs::path root = volume_root_of(path);
  const std::string uid = std::to_string(::getuid());
  for (const fs::path& trash : {home_trash, root / (".Trash-" + uid), root / ".Trash" / uid}) {
    std::error_code ec;
    for (fs::directory_iterator it(trash / "files", ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && st.st_dev == before.st_dev &&
          st.st_ino == before.st_ino)
        return it->path();
    }
  }
  return home_trash;
}

}  // namespace

TrashSupport trash_support_for_path(const fs::path& path) {
  const auto root = volumes_root_of_path(path);
  if (!volume_available(path)) return TrashSupport::Undetermined;
  std::optional<std::string> type;
  for (fs::path p = path; !type; p = p.parent_path()) {
    type = file_system_type_name(p);
    if (!type && (!p.has_parent_path() || p.parent_path() == p)) return TrashSupport::Undetermined;
  }
  if (in(kTrashCapable, *type)) return TrashSupport::Available;
  if (in(kNoTrashTypes, *type)) return TrashSupport::None;
  if (!in(kFatFamily, *type)) return TrashSupport::Undetermined;
  // A card in a reader: a trash folder on it would go with the card, and the
  // camera would not know what to do with it.
  if (!root || read_disk_info(volume_root_of(path)).removable) return TrashSupport::None;
  return fat_volume_has_trash(*root, path) ? TrashSupport::Available : TrashSupport::None;
}

std::string free_name_in_folder(const fs::path& folder, const std::string& name) {
  return transfer::unique_numbered_name(
             name, [&](const std::string& n) { return path_exists(folder / n); })
      .first;
}

std::expected<fs::path, std::string> move_to_trash(const fs::path& path) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return std::unexpected(std::string("dosya bulunamadı"));
  if (trash_support_for_path(path) != TrashSupport::Available)
    return std::unexpected(std::string(kNoTrash));
  auto trashed = system_trash_file(path);
  if (trashed) return trashed_entry(path, before);
  if (!path_exists(path)) return std::unexpected("çöp kutusuna taşınamadı: " + trashed.error());
  write_log_line(kLogWarning, "sistem çöp kutusu reddetti, doğrudan taşınıyor (" +
                                  short_display_path(path.string()) + "): " + trashed.error());
  const fs::path folder = trash_folder_for(path);
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(std::string("dosya adı okunamadı"));
  const std::string text = utf8_lossy(name.native());
  return move_into_trash_folder(path, folder, free_name_in_folder(folder / "files", text));
}

}  // namespace corvak::trash
