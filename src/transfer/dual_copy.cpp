#include "transfer/dual_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "karma/karma.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "transfer/environment.h"
#include "transfer/size_watch.h"

namespace corvak::transfer {
namespace {

using namespace std::chrono_literals;
using Block = std::shared_ptr<const std::vector<char>>;

constexpr std::string_view kCancelled = "kopya iptal edildi";
constexpr std::string_view kWriterCrashed = "yazar iş parçacığı çöktü";
constexpr std::string_view kVerifierCrashed = "doğrulayıcı iş parçacığı çöktü";

// Blocks go back here once both writers are done with them: a fresh 8 MiB
// buffer per read would be zeroed and faulted in again each time, a memory
// pass as costly as the copy's own.
class BlockPool : public std::enable_shared_from_this<BlockPool> {
 public:
  std::shared_ptr<std::vector<char>> get() {
    std::unique_ptr<std::vector<char>> buffer;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!buffer) buffer = std::make_unique<std::vector<char>>(kCopyBlockBytes);
    buffer->resize(kCopyBlockBytes);
    // The deleter holds the pool, so a block outliving the copy is still freed.
    return {buffer.release(), [pool = shared_from_this()](std::vector<char>* b) {
              std::unique_ptr<std::vector<char>> owned(b);
              std::lock_guard lock(pool->mutex_);
              try {
                pool->free_.push_back(std::move(owned));
              } catch (...) {
                // No room to keep it: the buffer is simply freed.
              }
            }};
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::vector<char>>> free_;
};

// Bounded hand-over of blocks to one writer. The slower target holds the
// reader back once three blocks wait.
class BlockQueue {
 public:
  // False when the writer has gone (it stopped on an error).
  bool put(Block block) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return blocks_.size() < 3 || writer_gone_; });
    if (writer_gone_) return false;
    blocks_.push_back(std::move(block));
    not_empty_.notify_one();
    return true;
  }
  // nullptr once the reader closed the queue and it is drained.
  Block take() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !blocks_.empty() || closed_; });
    if (blocks_.empty()) return nullptr;
    Block b = std::move(blocks_.front());
    blocks_.pop_front();
    not_full_.notify_one();
    return b;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
  }
  void writer_leaves() {
    std::lock_guard lock(mutex_);
    writer_gone_ = true;
    blocks_.clear();
    not_full_.notify_all();
  }
  bool writer_gone() {
    std::lock_guard lock(mutex_);
    return writer_gone_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<Block> blocks_;
  bool closed_ = false, writer_gone_ = false;
};

// One target's writer: the open file back on success, the error otherwise.
struct Writer {
  int fd = -1;
  BlockQueue queue;
  std::optional<std::string> error;
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      try {
        while (Block block = queue.take()) {
          const char* data = block->data();
          std::size_t left = block->size();
          while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
              error = "yazılamadı: " + os_error_text(errno);
              queue.writer_leaves();
              return;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
          }
        }
      } catch (...) {
        error = std::string(kWriterCrashed);
        queue.writer_leaves();
      }
    });
  }
  void finish() {
    queue.close();
    if (thread.joinable()) thread.join();
  }
  ~Writer() {
    finish();
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

DualStreamResults dual_stream_copy(const fs::path& temp1, const fs::path& temp2,
                                   const fs::path& source, const ProgressFn& progress,
                                   const CancelTest& cancel, const PauseTest& pause) {
  SizeWatch watch(temp1, progress);
  const auto both = [](const runtime::Error& e) {
    return DualStreamResults{std::unexpected(e), std::unexpected(e)};
  };

  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return both("kaynak açılamadı: " + os_error_text(errno));
  struct CloseIn {
    int fd;
    ~CloseIn() { ::close(fd); }
  } close_in{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) return both("kaynak okunamadı: " + os_error_text(errno));
  const auto expected = static_cast<std::uint64_t>(st.st_size);

  auto primary = std::make_unique<Writer>();
  auto fd1 = open_temp_for_write(temp1);
  if (!fd1) return both(fd1.error());
  primary->fd = *fd1;

  std::unique_ptr<Writer> backup;
  std::optional<std::string> backup_error;
  if (auto fd2 = open_temp_for_write(temp2)) {
    backup = std::make_unique<Writer>();
    backup->fd = *fd2;
  } else {
    backup_error = fd2.error();
  }

  try {
    primary->start();
    if (backup) backup->start();
  } catch (const std::exception&) {
    // A writer that could not start must not succeed.
    if (!primary->thread.joinable()) return both(std::string(kWriterCrashed));
    backup_error = std::string(kWriterCrashed);
    backup.reset();
  }

  const auto pool = std::make_shared<BlockPool>();
  Xxh64State digest;
  std::uint64_t read_total = 0;
  std::optional<runtime::Error> reader_error;
  for (;;) {
    if (wait_unless_cancelled(cancel, pause)) {
      reader_error = runtime::Error::cancelled(std::string(kCancelled));
      break;
    }
    auto buffer = pool->get();
    ssize_t n;
    do {
      n = ::read(in, buffer->data(), buffer->size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      reader_error = "kaynak okunamadı: " + os_error_text(errno);
      break;
    }
    if (n == 0) break;
    buffer->resize(static_cast<std::size_t>(n));
    xxh64_update(digest, buffer->data(), buffer->size());
    ::posix_fadvise(in, static_cast<off_t>(read_total), n, POSIX_FADV_DONTNEED);
    read_total += static_cast<std::uint64_t>(n);
    Block block = std::move(buffer);
    if (!primary->queue.put(block)) break;  // the primary's error comes from its writer
    if (backup && !backup->queue.put(block)) {
      backup->finish();
      backup_error = backup->error.value_or(std::string(kWriterCrashed));
      backup.reset();
    }
  }
  primary->finish();
  if (backup) {
    backup->finish();
    if (backup->error) {
      backup_error = backup->error;
      backup.reset();
    }
  }

  if (reader_error) return both(*reader_error);
  if (primary->error) return {std::unexpected(*primary->error), std::unexpected(*primary->error)};
  if (read_total != expected) {
    return both("kaynak eksik okundu (" + std::to_string(read_total) + " / " +
                std::to_string(expected) + " bayt) — kart okuyucusunu ya da kartı denetleyin");
  }

  const auto finish_target = [&](Writer& w) -> runtime::Expected<void> {
    if (auto meta = copy_file_metadata(in, w.fd); !meta) {
      return std::unexpected("dosya künyesi taşınamadı: " + meta.error());
    }
    const int fd = w.fd;
    w.fd = -1;
    if (::close(fd) != 0) return std::unexpected("yazılamadı: " + os_error_text(errno));
    return {};
  };
  DualStreamResults results{xxh64_finish(digest), {}};
  if (auto done = finish_target(*primary); !done) results.primary = std::unexpected(done.error());
  if (backup_error) {
    results.backup = std::unexpected(*backup_error);
  } else if (backup) {
    results.backup = finish_target(*backup);
  }
  return results;
}

std::pair<std::string, std::uint64_t> copy_stage_label(const fs::path& final,
                                                       const fs::path& source) {
  struct stat st {};
  const std::uint64_t size =
      ::stat(source.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return {utf8_lossy(final.filename().native()), size};
}

std::optional<DualCopyResults> copy_to_two_targets(const fs::path& source,
                                                   const fs::path& primary_final,
                                                   const fs::path& backup_final,
                                                   const ProgressFn& progress) {
  if (same_volume(source, primary_final) || same_volume(source, backup_final)) return std::nullopt;
  const auto temp1 = temp_name_beside(primary_final);
  const auto temp2 = temp_name_beside(backup_final);
  if (!temp1 || !temp2) {
    const std::string e = "kopyalanamadı: " + (!temp1 ? temp1.error() : temp2.error()).message();
    return DualCopyResults{std::unexpected(e), std::unexpected("asıl kopya yazılamadı: " + e)};
  }
  ::unlink(temp1->c_str());
  ::unlink(temp2->c_str());
  sweep_stale_temps_for_name(primary_final);
  sweep_stale_temps_for_name(backup_final);

  const CancelTest closing = [] { return is_app_closing(); };
  const PauseTest paused = [] { return is_aktarma_paused(); };
  DualStreamResults streamed = dual_stream_copy(*temp1, *temp2, source, progress, closing, paused);
  struct stat st {};
  if (progress && ::stat(temp1->c_str(), &st) == 0)
    progress(static_cast<std::uint64_t>(st.st_size));

  if (!streamed.primary) {
    ::unlink(temp1->c_str());
    ::unlink(temp2->c_str());
    const runtime::Error& e = streamed.primary.error();
    return DualCopyResults{
        std::unexpected(e),
        std::unexpected(runtime::Error(e).with_context("asıl kopya yazılamadı: "))};
  }
  const std::uint64_t digest = *streamed.primary;
  PendingCopy primary(digest, source, primary_final, *temp1, true);
  std::optional<PendingCopy> backup;
  std::optional<std::string> backup_error;
  if (streamed.backup) {
    backup.emplace(digest, source, backup_final, *temp2, false);
  } else {
    ::unlink(temp2->c_str());
    backup_error = streamed.backup.error().message();
  }

  const auto prove = [&](PendingCopy& copy) {
    const auto [name, size] = copy_stage_label(copy.final, source);
    copy.committed = true;
    return prove_temp_copy(
        copy.source, copy.temp, copy.karma, copy.reread_source,
        [&, name = name, size = size](int stage, std::uint64_t bytes) {
          report_transfer_stage(name, stage == 0 ? kStageDisk : kStageVerify, std::min(bytes, size),
                                size);
        },
        closing, paused);
  };

  // The backup's read-back runs beside the primary's (and the second source
  // read), each from its own medium; only the renames keep their order.
  CopyResult backup_proof = std::unexpected(std::string());
  std::thread backup_reader;
  if (backup) {
    try {
      backup_reader = std::thread([&] {
        try {
          backup_proof = prove(*backup);
        } catch (...) {
          ::unlink(backup->temp.c_str());
          backup_proof = std::unexpected(std::string(kVerifierCrashed));
        }
      });
    } catch (const std::exception&) {
      // No thread to spare: the backup is proved after the primary instead.
    }
  }
  CopyResult primary_proof = std::unexpected(std::string());
  try {
    primary_proof = prove(primary);
  } catch (...) {
    if (backup_reader.joinable()) backup_reader.join();
    ::unlink(primary.temp.c_str());
    if (backup) ::unlink(backup->temp.c_str());
    throw;
  }
  if (backup_reader.joinable()) {
    backup_reader.join();
  } else if (backup && primary_proof) {
    backup_proof = prove(*backup);
  }

  DualCopyResults results{std::move(primary_proof), {}};
  if (results.primary)
    results.primary = place_proven_copy(primary.temp, primary.final, *results.primary);
  if (!results.primary) {
    if (backup) ::unlink(backup->temp.c_str());  // proven or not, it is never placed alone
    results.backup = std::unexpected(
        runtime::Error(results.primary.error()).with_context("asıl kopya doğrulanamadı: "));
    return results;
  }
  if (backup) {
    results.backup = backup_proof ? place_proven_copy(backup->temp, backup->final, *backup_proof)
                                  : std::move(backup_proof);
  } else {
    results.backup = std::unexpected(*backup_error);
  }
  return results;
}

std::expected<void, std::string> clone_file_checked(const fs::path& source,
                                                    const fs::path& target) {
  if (source.native().find('\0') != std::string::npos ||
      target.native().find('\0') != std::string::npos) {
    return std::unexpected("klon oluşturulamadı: yolda NUL baytı var");
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected("klon oluşturulamadı: " + os_error_text(errno));
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return std::unexpected("klon oluşturulamadı: " + os_error_text(e));
  }
  const int rc = ::ioctl(out, FICLONE, in);
  const int e = errno;
  if (rc == 0) (void)copy_file_metadata(in, out);
  ::close(in);
  ::close(out);
  if (rc != 0) {
    // Only the empty file this call created is removed; nothing else is touched.
    ::unlink(target.c_str());
    return std::unexpected("klon oluşturulamadı: " + os_error_text(e));
  }
  struct stat ts {
  }, ss{};
  if (::stat(target.c_str(), &ts) != 0 || ::stat(source.c_str(), &ss) != 0 ||
      ts.st_size != ss.st_size || same_file(source, target)) {
    return std::unexpected("klon oluşturuldu ama hedef doğrulanamadı");
  }
  return {};
}

}  // namespace corvak::transfer
