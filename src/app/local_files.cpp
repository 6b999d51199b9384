/*
 * Decides whether a requested local file may be read and works out the status, type and byte span
 * of the answer. A path is first resolved, then held against the denied places, the allowed
 * folders and the catalogue, and only then opened. The plan carries no file content: the
 * descriptor is closed again once size and type are known. Range arithmetic comes last and relies
 * on the size read from that descriptor.
 */
#include "app/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

#include "app/asset_protocol.h"

namespace corvak::app {
namespace fs = std::filesystem;
namespace {

// Compares text only, so both paths must already be canonical. The slash check keeps neighbours
// apart: for folder /a/b, /a/b/x is inside, while /a/bc/x is not, and neither is /a/b itself.
bool inside(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  const std::string& p = path.native();
  std::string f = folder.native();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

// Resolves links in the part of the path that exists and keeps the rest, so folders not created
// yet can be compared too. On an error only the dots and doubled slashes are tidied.
fs::path canonical_or_weak(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

bool denied(const LocalFileScope& scope, const fs::path& file) {
  const fs::path data = canonical_or_weak(scope.data_folder);
  // Applies to direct children of the data folder only; files in its subfolders are not judged by
  // these names.
  if (file.parent_path() == data) {
    const std::string name = file.filename().string();
    // SQLite's side files can hold catalogue content as well, so they are refused along with the
    // database.
    for (std::string_view tail : {".db", ".db-wal", ".db-shm", ".db-journal"}) {
      if (name.ends_with(tail)) return true;
    }
    // Damaged catalogues set aside and catalogue backups.
    if (name.starts_with("Corvak-")) return true;
  }
  if (inside(file, data / "yedekler")) return true;
  const fs::path home = canonical_or_weak(scope.home);
  for (const char* secret :
       {".ssh", ".gnupg", ".corvak", ".local/share/keyrings", ".password-store"}) {
    if (inside(file, home / secret)) return true;
  }
  // $XDG_DATA_HOME/keyrings when the data folder lives elsewhere.
  if (inside(file, data.parent_path() / "keyrings")) return true;
  return false;
}

// Accepts digits only: signs, blanks, trailing characters as in "12x" and values beyond 64 bits
// all give none.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<fs::path> cache_folders(const fs::path& data_folder) {
  return {data_folder / "thumbs", data_folder / "atlas", data_folder / "filmstrips",
          data_folder / "proxies"};
}

ScopeAnswer check_scope(const LocalFileScope& scope, const fs::path& canonical,
                        const fs::path& requested) {
  if (denied(scope, canonical)) return ScopeAnswer::Denied;
  for (const auto& folder : scope.allowed_folders) {
    if (inside(canonical, canonical_or_weak(folder))) return ScopeAnswer::Allowed;
  }
  // The callback may be unset, and calling an empty std::function would throw. The second question
  // is skipped when both paths are the same.
  if (scope.is_catalogue_media &&
      (scope.is_catalogue_media(canonical) ||
       (requested != canonical && scope.is_catalogue_media(requested)))) {
    return ScopeAnswer::Allowed;
  }
  return ScopeAnswer::Denied;
}

// "bytes=0-99" gives start 0 and end 99, "bytes=500-" leaves the end open, "bytes=-500" sets only
// the suffix, and "bytes=9-5" gives none.
std::optional<ByteRange> parse_range_header(std::string_view header) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = trim(header.substr(0, dash));
  const auto second = trim(header.substr(dash + 1));
  ByteRange range;
  if (first.empty()) {
    auto n = number(second);
    if (!n || *n == 0) return std::nullopt;
    range.suffix = *n;
    return range;
  }
  auto start = number(first);
  if (!start) return std::nullopt;
  range.start = *start;
  if (!second.empty()) {
    auto end = number(second);
    if (!end || *end < *start) return std::nullopt;
    range.end = *end;
  }
  return range;
}

LocalFilePlan plan_local_file(const LocalFileScope& scope, std::string_view path,
                              std::optional<std::string_view> range_header,
                              std::optional<std::uint64_t> cap) {
  LocalFilePlan plan;
  const fs::path requested(path);
  // A zero byte would end the C string early, so realpath would resolve a different path from the
  // one requested.
  if (!requested.is_absolute() || path.find('\0') != std::string_view::npos) {
    plan.status = 403;
    return plan;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(std::string(path).c_str(), nullptr), &std::free);
  // Saved at once, because the calls that follow can overwrite errno before it is used.
  const int resolve_errno = errno;
  const fs::path canonical = resolved ? fs::path(resolved.get()) : canonical_or_weak(requested);
  // Comes before any report on existence, so a path outside the scope gets 403 whether or not the
  // file is there.
  if (check_scope(scope, canonical, requested.lexically_normal()) == ScopeAnswer::Denied) {
    plan.status = 403;
    return plan;
  }
  plan.file = canonical;
  if (!resolved) {
    plan.status = resolve_errno == ENOENT || resolve_errno == ENOTDIR ? 404 : 500;
    return plan;
  }
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    plan.status = errno == ENOENT ? 404 : 500;
    return plan;
  }
  struct stat st {};
  // Asks the open descriptor, so type and size describe the same file the first bytes are read
  // from. Folders and other special files answer 404.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    plan.status = 404;
    return plan;
  }
  char head[8192];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (got < 0) {
    plan.status = 500;
    return plan;
  }
  const auto sniffed =
      content_type_from_signature(std::string_view(head, static_cast<std::size_t>(got)));
  plan.content_type = sniffed ? *sniffed : content_type_from_extension(canonical.native());
  plan.total = static_cast<std::uint64_t>(st.st_size);

  // A header that cannot be used counts as no header: the answer is the whole file with status
  // 200, and the cap does not apply.
  const auto range = range_header ? parse_range_header(*range_header) : std::nullopt;
  if (!range) {
    plan.length = plan.total;
    return plan;
  }
  std::uint64_t start = range->start;
  // An empty file would make total - 1 wrap around; with 0 here, the check below answers 416 for
  // it.
  std::uint64_t end = plan.total == 0 ? 0 : plan.total - 1;
  if (range->suffix) {
    // A suffix longer than the file means the whole file. With 1000 bytes, "bytes=-300" starts at
    // 700 and ends at 999.
    start = *range->suffix >= plan.total ? 0 : plan.total - *range->suffix;
  } else if (range->end && *range->end < end) {
    end = *range->end;
  }
  if (start >= plan.total) {
    plan.status = 416;
    plan.content_range = "bytes */" + std::to_string(plan.total);
    return plan;
  }
  // Both ends are inclusive, and start cannot lie past end after the checks above. For
  // "bytes=1000000-" on 5000000 bytes, the length 4000000 is capped to 1024000, and the range
  // reads "bytes 1000000-2023999/5000000".
  std::uint64_t length = end - start + 1;
  if (cap && length > *cap) length = *cap;
  plan.status = 206;
  plan.offset = start;
  plan.length = length;
  plan.content_range = "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) +
                       "/" + std::to_string(plan.total);
  return plan;
}

}  // namespace corvak::app
