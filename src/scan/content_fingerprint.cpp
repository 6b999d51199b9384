/*
 * Streams a file through one reusable buffer and feeds each block to an XXH64 state. The read loop
 * is the shared core: it owns the descriptor, the page cache advice, the progress calls and the
 * stop check, and the hash is just one consumer of its blocks. Failures travel up as values with
 * their kind and reason, until the plainest entry point reduces them to an empty result.
 */
#include "scan/content_fingerprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "karma/karma.h"
#include "runtime/files.h"

namespace corvak::scan {

// On success the caller owns the descriptor and must close it. O_CLOEXEC keeps it from leaking
// into helper programs started meanwhile.
std::expected<int, FingerprintFailure> open_to_read(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(FingerprintFailure{FingerprintFailure::Kind::Unreadable,
                                              "açılamadı: " + os_error_text(errno)});
  }
  return fd;
}

std::expected<void, FingerprintFailure> read_whole_file(
    const std::filesystem::path& path, CacheUse cache,
    const std::function<void(const char*, std::size_t)>& on_block,
    const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& keep_going) {
  const auto opened = open_to_read(path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  const bool uncached = cache == CacheUse::Uncached;
  // A length of 0 means up to the end of the file, so this covers all its cached pages before the
  // first read.
  if (uncached) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);

  std::vector<char> buffer(kFingerprintReadBytes, 0);
  std::uint64_t total = 0, next_report = kFingerprintProgressBytes;
  // Starts out as Stopped, so the break after keep_going answers false needs no assignment. The
  // other two exits overwrite it.
  std::expected<void, FingerprintFailure> result =
      std::unexpected(FingerprintFailure{FingerprintFailure::Kind::Stopped, {}});
  for (;;) {
    if (keep_going && !keep_going()) break;
    ssize_t n;
    // Reads on FUSE and network file systems can be interrupted by a signal;
    // that is not a failed read.
    do {
      n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      result = std::unexpected(FingerprintFailure{FingerprintFailure::Kind::Unreadable,
                                                  "okunamadı: " + os_error_text(errno)});
      break;
    }
    if (n == 0) {
      result = {};
      break;
    }
    // The block is valid only during this call, as the next read reuses the buffer.
    on_block(buffer.data(), static_cast<std::size_t>(n));
    // Must come before total grows: total is still the offset at which this block began.
    if (uncached) ::posix_fadvise(fd, static_cast<off_t>(total), n, POSIX_FADV_DONTNEED);
    total += static_cast<std::uint64_t>(n);
    // A read returns at most 1 MiB, far less than the 64 MiB step, so one step per pass keeps up.
    // A 130 MiB file reports twice, at about 64 and 128 MiB, and gets no final call at its end.
    if (total >= next_report) {
      if (progress) progress(total);
      next_report += kFingerprintProgressBytes;
    }
  }
  ::close(fd);
  return result;
}

std::expected<std::uint64_t, FingerprintFailure> content_fingerprint_or_failure(
    const std::filesystem::path& path, CacheUse cache,
    const std::function<void(std::uint64_t)>& progress, const std::function<bool()>& keep_going) {
  Xxh64State state;
  auto read = read_whole_file(
      path, cache, [&](const char* data, std::size_t size) { xxh64_update(state, data, size); },
      progress, keep_going);
  // A digest of the blocks read so far would look like a valid fingerprint, so a partial read must
  // never reach xxh64_finish.
  if (!read) return std::unexpected(std::move(read.error()));
  return xxh64_finish(state);
}

std::optional<std::uint64_t> content_fingerprint(const std::filesystem::path& path, CacheUse cache,
                                                 const std::function<void(std::uint64_t)>& progress,
                                                 const std::function<bool()>& keep_going) {
  auto digest = content_fingerprint_or_failure(path, cache, progress, keep_going);
  if (!digest) return std::nullopt;
  return *digest;
}

}  // namespace corvak::scan
