/*
 * Wraps Linux file calls for the data folder, temporary names, moves, syncing, removal and
 * measuring, and hands failures back mostly as values the caller checks. Moves go through
 * rename_exclusive first, and rename_no_replace works down a chain of fallbacks when that reports
 * no support. Three atomics are shared by the whole process: the counter behind temporary names,
 * the flag that limits a warning to one line, and the fallback that tests force.
 */
#include "runtime/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "karma/karma.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak {
inline namespace runtime {
namespace fs = std::filesystem;

namespace {

std::atomic<std::uint32_t> g_temp_sequence{0};
std::atomic<bool> g_sync_fallback_reported{false};
std::atomic<files_detail::ForcedFallback> g_forced{files_detail::ForcedFallback::None};

// A NUL would end the path early at c_str(), and the system call would then act on a different
// name.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

std::expected<void, FsError> check_path(const fs::path& p) {
  if (has_nul(p)) return std::unexpected(FsError::invalid("path contains a NUL byte"));
  return {};
}

std::expected<void, FsError> check_target(const fs::path& p) {
  if (auto ok = check_path(p); !ok) return ok;
  if (!is_valid_utf8(p.native())) {
    return std::unexpected(
        FsError::invalid("target path is not valid UTF-8: " + utf8_lossy(p.native())));
  }
  return {};
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

// The number is kept for each kind, though message() shows it only for Kind::Os.
FsError FsError::from_errno(int e) {
  if (e == EEXIST) return {Kind::AlreadyExists, e, {}};
  if (e == ENOENT) return {Kind::NotFound, e, {}};
  return {Kind::Os, e, {}};
}

std::string FsError::message() const {
  switch (kind) {
    case Kind::AlreadyExists:
      return "already exists";
    case Kind::NotFound:
      return "not found";
    case Kind::InvalidInput:
      return "invalid input: " + detail;
    case Kind::Os:
      break;
  }
  return os_error_text(os_errno);
}

fs::path app_support_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is ignored and the home folder is used instead.
  if (data != nullptr && data[0] == '/') return fs::path(data) / "com.nalvoworks.corvak";
  return home_dir() / ".local" / "share" / "com.nalvoworks.corvak";
}

std::expected<void, FsError> ensure_app_support_dir() {
  const fs::path dir = app_support_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // EEXIST is not an error here: a second instance may have created it first.
  if (ec && !fs::is_directory(dir)) return std::unexpected(FsError::from_errno(ec.value()));
  // Runs on a folder that already existed too, so wider rights on it are narrowed to the owner.
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(FsError::from_errno(errno));
  return {};
}

fs::path thumbs_dir() { return app_support_dir() / "thumbs"; }

std::array<std::pair<std::string, fs::path>, 5> cache_folders(const fs::path& thumbs) {
  const fs::path parent = thumbs.parent_path();
  std::array<std::pair<std::string, fs::path>, 5> out;
  out[0] = {std::string(kCacheKinds[0]), thumbs};
  // Only the parent of the given folder matters here: for /c/t the first entry is /c/t itself and
  // the atlas entry is /c/atlas.
  for (size_t i = 1; i < kCacheKinds.size(); ++i) {
    out[i] = {std::string(kCacheKinds[i]), parent / std::string(kCacheKinds[i])};
  }
  return out;
}

std::expected<fs::path, FsError> temp_name_beside(const fs::path& target, std::uint32_t pid,
                                                  std::uint32_t sequence) {
  CORVAK_TRY(check_target(target));
  // "/" or a path ending in ".." has no plain last component.
  const fs::path name = target.filename();
  const bool plain = !name.empty() && name != "." && name != "..";
  // The digest has a fixed length, so a very long target name cannot push the temporary name over
  // the file name limit.
  const std::string digest = hex16(xxh64_of(plain ? std::string_view(name.native()) : "adsiz"));
  // The pid fills the upper half and the sequence the lower: pid 2 with sequence 5 is written as
  // 200000005.
  const std::uint64_t tag = (static_cast<std::uint64_t>(pid) << 32) | sequence;
  char tag_hex[17];
  std::snprintf(tag_hex, sizeof tag_hex, "%llx", static_cast<unsigned long long>(tag));
  const std::string temp = ".corvak-" + digest + "." + tag_hex + ".corvak-gecici";
  // A bare name such as x.mp4 has an empty parent, which becomes "." below; "/" serves as its own
  // folder.
  fs::path folder = plain ? target.parent_path() : target;
  if (!plain && name == "..") folder = target.parent_path();
  if (folder.empty()) folder = ".";
  return folder / temp;
}

std::expected<fs::path, FsError> temp_name_beside(const fs::path& target) {
  return temp_name_beside(target, static_cast<std::uint32_t>(::getpid()),
                          g_temp_sequence.fetch_add(1));
}

std::expected<bool, FsError> rename_exclusive(const fs::path& from, const fs::path& to) {
  CORVAK_TRY(check_path(from));
  CORVAK_TRY(check_target(to));
  // A forced fallback gives the same answer as a volume without support, which sends
  // rename_no_replace down its chain.
  if (g_forced.load() != files_detail::ForcedFallback::None) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int e = errno;
  // Only these codes mean no support. The others, EEXIST among them, are final and must not start
  // a fallback.
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return false;
  return std::unexpected(FsError::from_errno(e));
}

std::expected<void, FsError> rename_no_replace(const fs::path& from, const fs::path& to) {
  auto exclusive = rename_exclusive(from, to);
  if (!exclusive) return std::unexpected(exclusive.error());
  if (*exclusive) return {};

  struct stat st {};
  // lstat looks at a symbolic link itself, so a link is neither a regular file nor a folder here
  // and takes the placeholder route.
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(FsError::from_errno(errno));

  if (S_ISREG(st.st_mode)) {
    const bool links = g_forced.load() != files_detail::ForcedFallback::NoExclusiveRenameNoLinks;
    // link() fails when the name is taken, so checking and claiming are one step, and the content
    // keeps at least one name throughout.
    if (links && ::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) {
        // Saved first, because the clean-up call may overwrite errno.
        const int e = errno;
        ::unlink(to.c_str());
        return std::unexpected(FsError::from_errno(e));
      }
      return {};
    }
    // errno speaks of link() only if that call ran, hence the test of links before it.
    if (links && errno == EEXIST) return std::unexpected(FsError::from_errno(EEXIST));
    // No hard links on this volume (vfat, exfat): the placeholder route below.
  } else if (S_ISDIR(st.st_mode)) {
    // mkdir claims the name, and rename may replace an empty folder. If something is put inside in
    // between, the rename fails instead of replacing it.
    if (::mkdir(to.c_str(), 0777) != 0) return std::unexpected(FsError::from_errno(errno));
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int e = errno;
      ::rmdir(to.c_str());
      return std::unexpected(FsError::from_errno(e));
    }
    return {};
  }

  // The exclusive create claims the name; the rename then only replaces our
  // own empty placeholder.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(FsError::from_errno(errno));
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int e = errno;
    ::unlink(to.c_str());
    return std::unexpected(FsError::from_errno(e));
  }
  return {};
}

std::expected<void, std::string> sync_file_durably(int fd) {
  // fsync is Linux's full flush (data, metadata and the device cache).
  if (::fsync(fd) == 0) return {};
  const int e = errno;
  // Only these codes lead to fdatasync; other failures, such as an I/O error, are reported to the
  // caller.
  if (e == EINVAL || e == ENOTSUP) {
    // exchange returns false to the first caller alone, so the warning is logged once per process
    // even with several threads.
    if (!g_sync_fallback_reported.exchange(true)) {
      write_log_line(kLogWarning, "birim fsync desteklemiyor; standart fdatasync'e düşüldü");
    }
    while (::fdatasync(fd) != 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("standart senkron da başarısız: ") + std::strerror(errno));
    }
    return {};
  }
  return std::unexpected(std::string("diske yazma garantisi alınamadı (fsync): ") +
                         std::strerror(e));
}

void sync_path_durably(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)sync_file_durably(fd);
  ::close(fd);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  // Follows links, so a dangling link gives false here, while remove_path sees the link itself.
  return fs::exists(path, ec);
}

bool remove_path(const fs::path& path) {
  if (has_nul(path)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);  // does not follow links inside the tree
  } else if (::unlink(path.c_str()) != 0) {
    return false;
  }
  // The last look decides, not the error code of remove_all: a tree removed only in part gives
  // false.
  return ::lstat(path.c_str(), &st) != 0;
}

bool folder_safe_to_walk(const fs::path& path) {
  if (has_nul(path)) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISDIR(st.st_mode)) return false;
  const fs::path name = path.filename();
  const fs::path parent = path.parent_path();
  // A trailing slash leaves the name empty and a bare "thumbs" has no parent, so both are refused.
  if (parent.empty() || name.empty() || name == "." || name == "..") return false;
  std::error_code ec1, ec2;
  const fs::path canonical = fs::canonical(path, ec1);
  const fs::path canonical_parent = fs::canonical(parent, ec2);
  if (ec1 || ec2) return false;
  // Links higher up are accepted because both sides resolve them: with /a linking to /b, /a/t
  // becomes /b/t on either side.
  return canonical == canonical_parent / name;
}

DirectorySize directory_size(const fs::path& folder) {
  DirectorySize size;
  if (!folder_safe_to_walk(folder)) return size;
  struct stat top {};
  // The check above also passes a missing path, which ends here with a size of zero.
  if (::lstat(folder.c_str(), &top) != 0) return size;

  // Explicit stack: deep or looping trees cannot exhaust the call stack.
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    // O_NOFOLLOW makes the open fail if the folder was replaced by a link after it was listed. A
    // folder that cannot be opened is left out of the sum.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) continue;
    // On success the stream owns dfd and closedir closes it; on failure it must be closed by hand.
    DIR* d = ::fdopendir(dfd);
    if (d == nullptr) {
      ::close(dfd);
      continue;
    }
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view n = entry->d_name;
      if (n == "." || n == "..") continue;
      struct stat st {};
      if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(dir / entry->d_name);
        continue;
      }
      size.files += 1;
      // st_blocks counts units of 512 bytes on Linux whatever the volume's block size, so 8 blocks
      // add 4096 bytes.
      size.bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    ::closedir(d);
  }
  return size;
}

namespace files_detail {
// Holds for the whole process until it is set back to None.
void force_fallback(ForcedFallback mode) { g_forced.store(mode); }
}  // namespace files_detail

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets the fail bit on out, which is not consulted, so the result is an empty
  // string and not nothing.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

}  // namespace runtime
}  // namespace corvak
