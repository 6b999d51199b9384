#pragma once
// An exclusive whole-file advisory lock taken without waiting (flock). The
// lock lives as long as the open file; the system releases it when the
// process ends, however it ends. Two opens of one file conflict even inside
// one process, which is what lets tests play the second instance.
#include <expected>
#include <filesystem>

namespace corvak {
inline namespace platform {

struct FileLockError {
  enum class Kind { Open, Busy, Lock };
  Kind kind;
  int os_errno;
};

class FileLock;
std::expected<FileLock, FileLockError> lock_file_exclusive(const std::filesystem::path& file);

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();
  // Lets the lock go while the file stays open (the exit's last step, for a
  // process the kernel may keep alive after its end).
  void unlock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
  friend std::expected<FileLock, FileLockError> lock_file_exclusive(const std::filesystem::path&);
};

// Opens read-write, created 0666 when missing, never truncated, then locks.
// Busy means another open file holds the lock (EWOULDBLOCK).
std::expected<FileLock, FileLockError> lock_file_exclusive(const std::filesystem::path& file);

}  // namespace platform
}  // namespace corvak
