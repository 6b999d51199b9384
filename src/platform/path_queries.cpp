/*
 * Answers questions about paths and free space, mostly from a single stat, and turns bad answers
 * into the error keys or messages a caller can report. Name and hex helpers format values for
 * display. The one piece of shared state is the quiet deadline, an atomic that may be raised and
 * read from several threads without a lock.
 */
#include "platform/path_queries.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace fs = std::filesystem;

namespace corvak {
inline namespace platform {

FilePresence file_presence(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileMissing{};
    return FileUnreadable{errno};
  }
  // Times before 1970 are negative and would turn into huge numbers when cast to unsigned.
  const auto mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return FilePresent{static_cast<std::uint64_t>(st.st_size), mtime};
}

std::optional<std::string> file_error_key(const fs::path& path, std::string_view fallback_key) {
  const FilePresence presence = file_presence(path);
  if (std::holds_alternative<FilePresent>(presence) ||
      std::holds_alternative<FileCloudOnly>(presence)) {
    return std::nullopt;
  }
  if (std::holds_alternative<FileUnreadable>(presence)) return "error.backend.dosya_izin_yok";
  // Only a missing file gets this far. Outside a volume root, or on an alias of the startup disk,
  // there is nothing to unplug, so the file itself is reported as gone.
  const auto root = volumes_root_of_path(path);
  if (!root || is_startup_disk_alias(*root)) return "error.backend.dosya_bulunamadi";
  return std::string(fallback_key);
}

// Any stat failure moves one level up, a refused permission as well as a missing name. A relative
// "a/b" tries "a", then the empty path, and ends with none; the current folder is not tried.
std::optional<fs::path> nearest_existing_ancestor(const fs::path& path) {
  fs::path at = path;
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return at;
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

std::optional<std::string> data_volume_space_verdict(std::optional<std::uint64_t> free_bytes) {
  // None means go ahead. The limit itself is refused: 5368709120 bytes fail, one byte more passes.
  if (!free_bytes || *free_bytes > kDataVolumeReserveBytes) return std::nullopt;
  // Decimal gigabytes, unlike the binary reserve: exactly 5 GiB free is logged as 5.4, while the
  // message below cuts it to 5.
  const double gigabytes = static_cast<double>(*free_bytes) / 1e9;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f", gigabytes);
  write_log_line(kLogError, std::string("dahili diskte yer kalmadı (") + shown + " GB)");
  return error_key_message("error.backend.disk_full",
                           {{"free", std::to_string(*free_bytes / 1000000000)}});
}

std::optional<std::string> check_data_volume_space() {
  return data_volume_space_verdict(free_space_at(app_support_dir()));
}

namespace {
// filename() is empty for a path ending in a slash, so "/media/A001/" has no plain name:
// display_file_name then shows the whole path, path_file_name nothing.
bool plain_name(const fs::path& name) {
  return !name.empty() && name != "." && name != ".." && name != "/";
}
}  // namespace

std::string display_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  return utf8_lossy(plain_name(name) ? name.native() : path.native());
}

std::string path_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  return plain_name(name) ? utf8_lossy(name.native()) : std::string();
}

namespace {
std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}
// Milliseconds since 1970, as wall_clock_ms counts them; the initial 0 lies in the past.
std::atomic<std::uint64_t> quiet_until{0};
}  // namespace

std::uint64_t unix_time_secs() { return wall_clock_ms() / 1000; }

void raise_quiet_until() {
  const std::uint64_t wanted = wall_clock_ms() + 5000;
  std::uint64_t seen = quiet_until.load();
  // A failed exchange reloads `seen`, so the loop ends once another thread has stored an equal or
  // later time. With 1007000 stored and 1005000 wanted, nothing is written. The weak form may fail
  // without cause, which the loop also absorbs.
  while (seen < wanted && !quiet_until.compare_exchange_weak(seen, wanted)) {
  }
}

std::uint64_t quiet_until_ms() { return quiet_until.load(); }

std::string hex_lower(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::byte b : bytes) {
    // High half first: 0xaf gives "a", then "f", and 0x05 keeps its leading zero.
    out += kDigits[std::to_integer<unsigned>(b) >> 4];
    out += kDigits[std::to_integer<unsigned>(b) & 0xf];
  }
  return out;
}

}  // namespace platform
}  // namespace corvak
