/*
 * Represents a held flock by its open descriptor, so closing the descriptor ends the hold.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvak {
inline namespace platform {

// The source is left with -1, so only one object closes the descriptor.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

void FileLock::unlock() {
  // Releases the lock but keeps the descriptor for the destructor to close.
  if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
}

std::expected<FileLock, FileLockError> lock_file_exclusive(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(FileLockError{FileLockError::Kind::Open, errno});
  int rc;
  do {
    // LOCK_NB makes a lock held elsewhere fail at once, reported below as Busy.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return std::unexpected(
        FileLockError{e == EWOULDBLOCK ? FileLockError::Kind::Busy : FileLockError::Kind::Lock, e});
  }
  return FileLock(fd);
}

}  // namespace platform
}  // namespace corvak
