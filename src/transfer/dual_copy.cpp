#include "transfer/dual_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "karma/karma.h"
#include "platform/volume_answers.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "scan/read_ahead.h"
#include "transfer/environment.h"
#include "transfer/target_work.h"

namespace corvak::transfer {
namespace {

using namespace std::chrono_literals;
using Block = std::shared_ptr<const std::vector<char>>;

constexpr std::string_view kCancelled = "kopya iptal edildi";
constexpr std::string_view kWriterCrashed = "yazar iş parçacığı çöktü";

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
// reader back once three blocks wait; the reader waits in steps, so that it
// can watch a writer whose target stops answering.
class BlockQueue {
 public:
  enum class Put { Done, Full, WriterGone };
  Put put_for(const Block& block, std::chrono::milliseconds longest) {
    std::unique_lock lock(mutex_);
    if (!not_full_.wait_for(lock, longest, [&] { return blocks_.size() < 3 || writer_gone_; }))
      return Put::Full;
    if (writer_gone_) return Put::WriterGone;
    blocks_.push_back(block);
    not_empty_.notify_one();
    return Put::Done;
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
  // The end of the blocks: with the source's attributes when the read was
  // whole, without when the copy is to be dropped.
  void close(std::optional<FileMetadata> source) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    source_ = std::move(source);
    not_empty_.notify_all();
  }
  const std::optional<FileMetadata>& source() {
    std::lock_guard lock(mutex_);
    return source_;
  }
  void writer_leaves() {
    std::lock_guard lock(mutex_);
    writer_gone_ = true;
    blocks_.clear();
    not_full_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<Block> blocks_;
  bool closed_ = false, writer_gone_ = false;
  std::optional<FileMetadata> source_;
};

// What the reader and one target's writer share; the writer may be left
// behind in a target that stops answering, so it is owned by both.
struct WriterShare {
  BlockQueue queue;
  std::atomic<std::uint64_t> written{0};
};

// One target's writer, on that target's own thread: creates the temporary
// file, writes the blocks, gives the copy the source's attributes and closes
// it. A copy that is not whole (a failed write, a read that ended short, the
// work stopped) is removed here, by whoever owns the file. The job's stop is
// asked before each block: while the reader waits on a card that hangs,
// nobody looks at this side's work for it.
runtime::Expected<void> write_blocks(const std::shared_ptr<WriterShare>& share,
                                     const fs::path& temp, const CancelTest& cancel) {
  const auto drop = [&](runtime::Error error) -> runtime::Expected<void> {
    share->queue.writer_leaves();
    TargetWork::Call call;
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  const CancelTest given_up = copy_given_up(cancel);
  auto opened = open_temp_for_write(temp);
  if (!opened) {
    share->queue.writer_leaves();
    return std::unexpected(opened.error());
  }
  struct Closing {
    int fd;
    ~Closing() {
      if (fd < 0) return;
      TargetWork::Call call;
      ::close(fd);
    }
  } out{*opened};
  while (Block block = share->queue.take()) {
    if (given_up()) return drop(runtime::Error::cancelled(std::string(kCancelled)));
    TargetWork::Call call;
    if (!write_all(out.fd, block->data(), block->size(), given_up)) {
      if (given_up()) return drop(runtime::Error::cancelled(std::string(kCancelled)));
      return drop("yazılamadı: " + os_error_text(errno));
    }
    share->written.fetch_add(block->size());
  }
  const auto& source = share->queue.source();
  if (!source || given_up()) return drop(runtime::Error::cancelled(std::string(kCancelled)));
  if (auto meta = apply_file_metadata(*source, out.fd); !meta)
    return drop("dosya künyesi taşınamadı: " + meta.error());
  const int fd = std::exchange(out.fd, -1);
  TargetWork::Call call;
  if (::close(fd) != 0) return drop("yazılamadı: " + os_error_text(errno));
  return {};
}

// One target of a copy to two, its work watched apart from the other's: one
// that stops answering fails alone.
class Side {
 public:
  Side(const fs::path& final, const CancelTest& cancel, const PauseTest& pause)
      : watcher_(std::make_shared<TargetWork>(final.parent_path()), mount_point_of(final), cancel,
                 pause) {}
  TargetWatcher& watcher() { return watcher_; }
  bool lost() const { return watcher_.verdict() != TargetVerdict::Working; }
  // Why a lost side failed.
  runtime::Error lost_error() const {
    if (watcher_.verdict() == TargetVerdict::Stopped)
      return runtime::Error::cancelled(std::string(kCancelled));
    return "kopyalanamadı: hedef " + std::string(scan::kNotAnswering);
  }
  // Runs `work` on this side's thread; its value, or this side's loss.
  template <typename Work>
  auto run(Work work) -> std::invoke_result_t<Work&> {
    auto done = watcher_.run(std::move(work));
    if (!done) return std::unexpected(lost_error());
    return std::move(*done);
  }

 private:
  TargetWatcher watcher_;
};

// The stream of one read to two sides' writers; the backup is optional.
DualStreamResults stream_to_sides(Side& primary, const fs::path& temp1, Side* backup,
                                  const fs::path& temp2, const fs::path& source,
                                  const ProgressFn& progress, const CancelTest& cancel,
                                  const PauseTest& pause) {
  const auto both = [](const runtime::Error& e) {
    return DualStreamResults{std::unexpected(e), std::unexpected(e)};
  };
  // Every call on the source may wait on a card that stops answering: each
  // is a call on the source's volume, which the caller's watcher then asks.
  int in;
  {
    const TargetWork::Call call(source);
    in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (in < 0) return both("kaynak açılamadı: " + os_error_text(errno));
  struct CloseIn {
    const fs::path& source;
    int fd;
    ~CloseIn() {
      const TargetWork::Call call(source);
      ::close(fd);
    }
  } close_in{source, in};
  struct stat st {};
  int looked;
  {
    const TargetWork::Call call(source);
    looked = ::fstat(in, &st);
  }
  if (looked != 0) return both("kaynak okunamadı: " + os_error_text(errno));
  const auto expected = static_cast<std::uint64_t>(st.st_size);

  struct Lane {
    Side* side;
    std::shared_ptr<WriterShare> share;
    std::shared_ptr<WorkCell<runtime::Expected<void>>> done;
    std::optional<runtime::Error> error;  // once it failed
  };
  std::vector<Lane> lanes;
  const auto begin = [&](Side& side, const fs::path& temp) {
    Lane lane{.side = &side, .share = std::make_shared<WriterShare>(), .done = {}, .error = {}};
    lane.done = side.watcher().start(
        [share = lane.share, temp, cancel] { return write_blocks(share, temp, cancel); });
    if (!lane.done) lane.error = side.lost_error();
    lanes.push_back(std::move(lane));
  };
  begin(primary, temp1);
  if (backup) begin(*backup, temp2);
  // A lane's writer gone, or its target no longer answering, ends that lane.
  const auto settle = [](Lane& lane) {
    if (lane.error) return;
    if (lane.side->lost()) {
      lane.error = lane.side->lost_error();
      return;
    }
    auto outcome = lane.side->watcher().wait(*lane.done);
    if (!outcome) {
      lane.error = lane.side->lost_error();
    } else if (!*outcome) {
      lane.error = outcome->error();
    } else {
      lane.error = runtime::Error(std::string(kWriterCrashed));  // gone without a reason
    }
  };

  const auto pool = std::make_shared<BlockPool>();
  Xxh64State digest;
  std::uint64_t read_total = 0;
  std::optional<runtime::Error> reader_error;
  while (!lanes[0].error) {
    if (wait_unless_cancelled(cancel, pause)) {
      reader_error = runtime::Error::cancelled(std::string(kCancelled));
      break;
    }
    auto buffer = pool->get();
    ssize_t n;
    {
      const TargetWork::Call call(source);
      do {
        n = ::read(in, buffer->data(), buffer->size());
      } while (n < 0 && errno == EINTR);
    }
    if (n < 0) {
      reader_error = "kaynak okunamadı: " + os_error_text(errno);
      break;
    }
    // A block that came after the stop (the card answered a read it left
    // waiting) is handed on to neither target.
    if (cancel && cancel()) {
      reader_error = runtime::Error::cancelled(std::string(kCancelled));
      break;
    }
    if (n == 0) break;
    buffer->resize(static_cast<std::size_t>(n));
    xxh64_update(digest, buffer->data(), buffer->size());
    ::posix_fadvise(in, static_cast<off_t>(read_total), n, POSIX_FADV_DONTNEED);
    read_total += static_cast<std::uint64_t>(n);
    const Block block = std::move(buffer);
    for (auto& lane : lanes) {
      while (!lane.error) {
        const auto put = lane.share->queue.put_for(block, TargetWatcher::kLookEvery);
        if (put == BlockQueue::Put::Done) break;
        if (put == BlockQueue::Put::WriterGone ||
            lane.side->watcher().look() != TargetVerdict::Working)
          settle(lane);
      }
    }
    if (progress) progress(lanes[0].share->written.load());
  }

  std::optional<FileMetadata> attributes;
  if (!reader_error && !lanes[0].error) {
    if (read_total != expected) {
      reader_error = "kaynak eksik okundu (" + std::to_string(read_total) + " / " +
                     std::to_string(expected) + " bayt) — kart okuyucusunu ya da kartı denetleyin";
    } else if (auto meta = [&] {
                 const TargetWork::Call call(source);
                 return read_file_metadata(in);
               }()) {
      attributes = std::move(*meta);
    } else {
      reader_error = "dosya künyesi taşınamadı: " + meta.error();
    }
  }
  for (auto& lane : lanes) lane.share->queue.close(attributes);
  for (auto& lane : lanes) {
    if (lane.error) continue;
    auto outcome = lane.side->watcher().wait(*lane.done);
    if (!outcome) {
      lane.error = lane.side->lost_error();
    } else if (!*outcome) {
      lane.error = outcome->error();
    }
  }
  if (progress) progress(lanes[0].share->written.load());

  if (reader_error) return both(*reader_error);
  if (lanes[0].error) return both(*lanes[0].error);
  DualStreamResults results{xxh64_finish(digest), {}};
  if (backup && lanes[1].error) results.backup = std::unexpected(*lanes[1].error);
  return results;
}

// A temporary copy removed, as a call on its target.
runtime::Expected<void> remove_temp_copy(const fs::path& temp) {
  TargetWork::Call call;
  ::unlink(temp.c_str());
  return {};
}

// What a side knows before its copy: whether it lies on the source's
// volume, and its temporary name made free.
struct Prepared {
  bool on_source_volume = false;
  std::expected<fs::path, FsError> temp;
};

runtime::Expected<Prepared> prepare_side(const fs::path& source, const fs::path& final) {
  Prepared prepared;
  prepared.on_source_volume = same_volume(source, final);
  if (prepared.on_source_volume) return prepared;
  prepared.temp = temp_name_beside(final);
  if (!prepared.temp) return prepared;
  remove_temp_copy(*prepared.temp);
  sweep_stale_temps_for_name(final);
  return prepared;
}

}  // namespace

DualStreamResults dual_stream_copy(const fs::path& temp1, const fs::path& temp2,
                                   const fs::path& source, const ProgressFn& progress,
                                   const CancelTest& cancel, const PauseTest& pause) {
  Side primary(temp1, cancel, pause), backup(temp2, cancel, pause);
  return stream_to_sides(primary, temp1, &backup, temp2, source, progress, cancel, pause);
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
                                                   const ProgressFn& progress,
                                                   const CancelTest& cancel) {
  // Owned by the pieces that run on the targets' threads: one left behind
  // in a hung call still asks it when it comes back. The calling thread's
  // own work counts too: left behind in a read of a card that hangs, it may
  // come back after the job's stop was cleared for the next job.
  const CancelTest stopped = [cancel, caller = TargetWork::current()] {
    return is_app_closing() || (cancel && cancel()) || (caller && caller->cancelled());
  };
  const PauseTest paused = [] { return is_aktarma_paused(); };
  Side primary(primary_final, stopped, paused), backup(backup_final, stopped, paused);
  const auto lost_primary = [&](const runtime::Error& e) {
    return DualCopyResults{
        std::unexpected(e),
        std::unexpected(runtime::Error(e).with_context("asıl kopya yazılamadı: "))};
  };

  // Every look at a target, every write and every rename runs on that
  // target's own thread: the one that stops answering fails alone, and a
  // primary that does abandons the backup as any failing primary does.
  const auto first = primary.run([source, primary_final] {
    return runtime::Expected<Prepared>(prepare_side(source, primary_final));
  });
  if (!first) return lost_primary(first.error());
  if (first->on_source_volume) return std::nullopt;
  const auto second = backup.run([source, backup_final] {
    return runtime::Expected<Prepared>(prepare_side(source, backup_final));
  });
  if (second && second->on_source_volume) return std::nullopt;
  if (!first->temp) {
    const std::string e = "kopyalanamadı: " + first->temp.error().message();
    return DualCopyResults{std::unexpected(e), std::unexpected("asıl kopya yazılamadı: " + e)};
  }
  std::optional<runtime::Error> backup_error;
  if (!second) {
    backup_error = second.error();
  } else if (!second->temp) {
    backup_error = "kopyalanamadı: " + second->temp.error().message();
  }
  const fs::path temp1 = *first->temp;
  const fs::path temp2 = backup_error ? fs::path() : *second->temp;

  DualStreamResults streamed = stream_to_sides(primary, temp1, backup_error ? nullptr : &backup,
                                               temp2, source, progress, stopped, paused);
  if (!streamed.primary) {
    // A backup the stream finished is never kept alone.
    if (!backup_error) (void)backup.run([temp2] { return remove_temp_copy(temp2); });
    return lost_primary(streamed.primary.error());
  }
  const std::uint64_t digest = *streamed.primary;
  if (!backup_error && !streamed.backup) backup_error = streamed.backup.error();

  // The source's size for the stage reports is looked at here, as a call on
  // the source, not on a target's thread that watches only its target.
  std::uint64_t size = 0;
  {
    const TargetWork::Call call(source);
    size = copy_stage_label(primary_final, source).second;
  }
  const auto prove = [&](const fs::path& temp, const fs::path& final, bool reread) {
    return [source, temp, final, digest, reread, stopped, size] {
      const std::string name = utf8_lossy(final.filename().native());
      const auto work = TargetWork::current();
      return prove_temp_copy(
          source, temp, digest, reread,
          [name, size](int stage, std::uint64_t bytes) {
            report_transfer_stage(name, stage == 0 ? kStageDisk : kStageVerify,
                                  std::min(bytes, size), size);
          },
          work ? work->cancel_test() : stopped, [] { return is_aktarma_paused(); });
    };
  };
  // Right before a copy takes its final name: a copy of a job stopped
  // meanwhile (or left behind) is removed instead, never placed.
  const auto place = [stopped](const fs::path& temp, const fs::path& final, std::uint64_t digest) {
    return [stopped, temp, final, digest]() -> CopyResult {
      const auto work = TargetWork::current();
      if (stopped() || (work && work->cancelled())) {
        remove_temp_copy(temp);
        return std::unexpected(runtime::Error::cancelled(std::string(kCancelled)));
      }
      return place_proven_copy(temp, final, digest);
    };
  };
  // The backup's read-back runs beside the primary's (and the second source
  // read), each from its own medium; only the renames keep their order.
  std::shared_ptr<WorkCell<CopyResult>> backup_proof;
  if (!backup_error) {
    backup_proof = backup.watcher().start(prove(temp2, backup_final, false));
    if (!backup_proof) backup_error = backup.lost_error();
  }
  CopyResult primary_result = primary.run(prove(temp1, primary_final, true));
  if (primary_result) {
    primary_result = primary.run(place(temp1, primary_final, digest));
  }
  CopyResult backup_result = std::unexpected(backup_error.value_or(runtime::Error(std::string())));
  if (backup_proof) {
    auto proven = backup.watcher().wait(*backup_proof);
    backup_result = proven ? std::move(*proven) : CopyResult(std::unexpected(backup.lost_error()));
  }
  if (!primary_result) {
    // Proven or not, the backup is never placed alone.
    if (backup_result) (void)backup.run([temp2] { return remove_temp_copy(temp2); });
    return DualCopyResults{
        primary_result,
        std::unexpected(
            runtime::Error(primary_result.error()).with_context("asıl kopya doğrulanamadı: "))};
  }
  if (backup_result) {
    backup_result = backup.run(place(temp2, backup_final, digest));
  }
  return DualCopyResults{std::move(primary_result), std::move(backup_result)};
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
