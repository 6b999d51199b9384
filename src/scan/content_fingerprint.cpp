#include "scan/content_fingerprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "karma.h"

namespace corvak {

std::optional<std::uint64_t> content_fingerprint(
    const std::filesystem::path& path, CacheUse cache,
    const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& keep_going) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool uncached = cache == CacheUse::Uncached;
  if (uncached) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);

  std::vector<char> buffer(kFingerprintReadBytes, 0);
  Xxh64State state;
  std::uint64_t total = 0, next_report = kFingerprintProgressBytes;
  std::optional<std::uint64_t> result;
  for (;;) {
    if (keep_going && !keep_going()) break;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) break;  // an interrupted read counts as a failed one
    if (n == 0) {
      result = xxh64_finish(state);
      break;
    }
    xxh64_update(state, buffer.data(), static_cast<std::size_t>(n));
    if (uncached) ::posix_fadvise(fd, static_cast<off_t>(total), n, POSIX_FADV_DONTNEED);
    total += static_cast<std::uint64_t>(n);
    if (total >= next_report) {
      if (progress) progress(total);
      next_report += kFingerprintProgressBytes;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace corvak
