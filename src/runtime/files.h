#pragma once
// The data folder, its cache folders, and the file operations every writer
// uses: temporary names beside the target, a rename that never replaces, a
// durable sync, removal and measuring of trees.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvak {
inline namespace runtime {

// The system's description of an error number with the number itself, as
// error texts show it: "No space left on device (os error 28)".
std::string os_error_text(int error_number);

struct FsError {
  enum class Kind { Os, AlreadyExists, InvalidInput, NotFound };
  Kind kind = Kind::Os;
  int os_errno = 0;    // the system's number for Kind::Os (and the origin of the others)
  std::string detail;  // why, for invalid input

  static FsError from_errno(int e);
  static FsError invalid(std::string why) { return {Kind::InvalidInput, EINVAL, std::move(why)}; }
  std::string message() const;
  bool operator==(Kind k) const { return kind == k; }
};

// $XDG_DATA_HOME/com.nalvoworks.corvak, else ~/.local/share/com.nalvoworks.corvak.
// Computing it creates nothing.
std::filesystem::path app_support_dir();
// Creates the data folder (and parents) with mode 0700.
std::expected<void, FsError> ensure_app_support_dir();

inline constexpr std::array<std::string_view, 5> kCacheKinds = {"thumbs", "atlas", "filmstrips",
                                                                "proxies", "models"};
std::filesystem::path thumbs_dir();
// (kind word, folder) in the fixed order: the thumbs folder itself, then the
// other four beside it.
std::array<std::pair<std::string, std::filesystem::path>, 5> cache_folders(
    const std::filesystem::path& thumbs);

// ".corvak-<xxh64 of the last component>.<pid<<32 | seq>.corvak-gecici" beside
// the target. Refuses a target with a NUL byte or bytes that are not UTF-8,
// since a rewritten name would land the copy somewhere else.
std::expected<std::filesystem::path, FsError> temp_name_beside(const std::filesystem::path& target);
std::expected<std::filesystem::path, FsError> temp_name_beside(const std::filesystem::path& target,
                                                               std::uint32_t pid,
                                                               std::uint32_t sequence);

// renameat2(RENAME_NOREPLACE): true moved, false this volume cannot do it.
std::expected<bool, FsError> rename_exclusive(const std::filesystem::path& from,
                                              const std::filesystem::path& to);
// Moves a file, link or folder to a name that must not exist yet, falling back
// to link+unlink, mkdir+rename or create+rename where the volume lacks the
// exclusive rename. Never replaces an existing destination.
std::expected<void, FsError> rename_no_replace(const std::filesystem::path& from,
                                               const std::filesystem::path& to);

// Forces the file's data to the medium; an error text on failure.
std::expected<void, std::string> sync_file_durably(int fd);
// Best effort: open for reading, sync, close; every failure ignored.
void sync_path_durably(const std::filesystem::path& path);

// The whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Whether something stands at the path; false also when it cannot be told.
bool path_exists(const std::filesystem::path& path);

// True when the path is gone afterwards. Folders go with their whole tree
// (links inside are removed, not followed).
bool remove_path(const std::filesystem::path& path);

// Whether a folder may be walked or emptied: a real folder (not a link) whose
// canonical path is its canonical parent plus its own name.
bool folder_safe_to_walk(const std::filesystem::path& path);

struct DirectorySize {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;  // allocated blocks x 512, not logical lengths
  bool operator==(const DirectorySize&) const = default;
};
DirectorySize directory_size(const std::filesystem::path& folder);

namespace files_detail {
// Tests drive the fall-back chain on volumes that do support the exclusive
// rename (and hard links), where no vfat or exfat mount is possible.
enum class ForcedFallback { None, NoExclusiveRename, NoExclusiveRenameNoLinks };
void force_fallback(ForcedFallback mode);
}  // namespace files_detail

}  // namespace runtime
}  // namespace corvak
