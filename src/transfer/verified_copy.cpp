#include "transfer/verified_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "karma/karma.h"
#include "platform/volume_answers.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "runtime/unique_fd.h"
#include "scan/content_fingerprint.h"
#include "scan/read_ahead.h"
#include "transfer/environment.h"
#include "transfer/size_watch.h"
#include "transfer/target_work.h"

namespace corvak::transfer {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCancelled = "kopya iptal edildi";
runtime::Error cancelled_copy() { return runtime::Error::cancelled(std::string(kCancelled)); }
constexpr std::string_view kSourceNotAnswering = "kaynak yanıt vermiyor";
constexpr std::string_view kTargetAppeared = "hedefte bu arada bir dosya belirdi; üstüne yazılmadı";

std::mutex g_hook_mutex;
std::function<void(const fs::path&, const fs::path&)> g_before_verify;
std::function<void(const fs::path&)> g_after_place;

std::string with_os_error(std::string_view what, int e) {
  return std::string(what) + os_error_text(e);
}

// Only ever a temporary copy on the target.
void remove_quietly(const fs::path& p) {
  TargetWork::Call call;
  ::unlink(p.c_str());
}

// A stat as a call on the volume holding `path` (a card's, or the target's).
bool stat_on_volume(const fs::path& path, struct stat& st) {
  TargetWork::Call call(path);
  return ::stat(path.c_str(), &st) == 0;
}

enum class On { Source, Target };

// Closes a descriptor once, whichever way the scope ends. Closing a file on
// FUSE or NFS asks its server, so the close of a target's file is a call on
// the target.
class Fd {
 public:
  explicit Fd(int fd = -1, On on = On::Source) : fd_(fd), on_(on) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() { (void)close_checked(); }
  // Closing a written file can report a late write error (NFS, full disks).
  int close_checked() {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return 0;
    std::optional<TargetWork::Call> call;
    if (on_ == On::Target) call.emplace();
    return ::close(fd);
  }

 private:
  int fd_;
  On on_;
};

ssize_t read_retrying(int fd, char* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The system copy on one volume: a reflink where the file system has them,
// else the kernel's in-place copy, else plain reads and writes. Source and
// copy lie on one volume, the work's target: every step is a call on it, and
// the bytes go over in blocks, so that a stop or a work left behind is seen
// between two of them and no block starts after it.
runtime::Expected<void> system_copy(const fs::path& source, const fs::path& temp,
                                    const CancelTest& cancel) {
  const CancelTest given_up = copy_given_up(cancel);
  const auto opened = [](const fs::path& path, int flags) {
    TargetWork::Call call;
    return ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  };
  Fd in(opened(source, O_RDONLY), On::Target);
  if (!in) return std::unexpected(os_error_text(errno));
  if (given_up()) return std::unexpected(cancelled_copy());
  Fd out(opened(temp, O_WRONLY | O_CREAT | O_EXCL), On::Target);
  if (!out) return std::unexpected(os_error_text(errno));
  const auto on_volume = [](auto&& step) {
    TargetWork::Call call;
    return step();
  };
  if (on_volume([&] { return ::ioctl(out.get(), FICLONE, in.get()); }) != 0) {
    bool done = false;
    for (;;) {
      if (given_up()) return std::unexpected(cancelled_copy());
      const ssize_t n = on_volume([&] {
        return ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kCopyBlockBytes, 0);
      });
      if (n > 0) continue;
      if (n == 0) {
        done = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return std::unexpected(os_error_text(errno));
      }
      break;
    }
    if (!done) {
      if (on_volume([&] {
            return ::ftruncate(out.get(), 0) != 0 || ::lseek(in.get(), 0, SEEK_SET) != 0;
          })) {
        return std::unexpected(os_error_text(errno));
      }
      std::vector<char> buf(1 << 20);
      for (;;) {
        if (given_up()) return std::unexpected(cancelled_copy());
        const ssize_t n =
            on_volume([&] { return read_retrying(in.get(), buf.data(), buf.size()); });
        if (n < 0) return std::unexpected(os_error_text(errno));
        if (n == 0) break;
        if (!on_volume([&] {
              return write_all(out.get(), buf.data(), static_cast<std::size_t>(n), given_up);
            })) {
          if (given_up()) return std::unexpected(cancelled_copy());
          return std::unexpected(os_error_text(errno));
        }
      }
    }
  }
  if (given_up()) return std::unexpected(cancelled_copy());
  auto meta = on_volume([&] { return read_file_metadata(in.get()); });
  if (!meta) return std::unexpected(meta.error());
  if (auto applied = apply_file_metadata(*meta, out.get()); !applied)
    return std::unexpected(applied.error());
  if (out.close_checked() != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::function<bool()> keep_going_unless(const CancelTest& cancel, const PauseTest& pause) {
  return [&cancel, &pause] { return !wait_unless_cancelled(cancel, pause); };
}

// A whole-file digest whose reads are given up once they make no progress for
// the stall limit; a volume left so (the target or a card) does not answer for
// the current work.
std::optional<std::uint64_t> digest_watching_medium(
    const fs::path& path, scan::CacheUse cache, const std::function<void(std::uint64_t)>& progress,
    const std::function<bool()>& keep_going, On on) {
  const auto digest = scan::content_fingerprint_ahead(path, cache, progress, keep_going);
  if (digest) return *digest;
  if (digest.error().kind == scan::FingerprintFailure::Kind::Unreadable &&
      digest.error().reason == scan::kNotAnswering) {
    if (on == On::Target) {
      TargetWork::note_not_answering();
    } else {
      TargetWork::note_not_answering(path);
    }
  }
  return std::nullopt;
}

// The copy of one file with its stages overlapping: the source is read into a
// ring of large blocks and hashed on one thread while this one writes the
// blocks before, so the read of block n+1 never waits for the write of n. The
// digest is of the bytes as they came from the first read, the very bytes
// written. (The hash on a third thread measured no faster: one more hand-over per
// block, for a stage that costs a fifth of the write.)
runtime::Expected<std::uint64_t> stream_into(const fs::path& source, const fs::path& temp,
                                             const CancelTest& cancel, const PauseTest& pause) {
  auto out_fd = open_temp_for_write(temp);
  if (!out_fd) return std::unexpected(out_fd.error());
  Fd out(*out_fd, On::Target);

  // The hash runs on the reading thread, on each block while it is still in
  // that core's cache. Keep a card's bytes out of the page cache: the copy
  // must not flood memory, and the second read of the source must come from
  // the card.
  constexpr unsigned kWrite = 0;
  Xxh64State digest;
  std::optional<scan::AheadFill> made_fill;
  try {
    made_fill.emplace(source, kCopyBlocks, kCopyBlockBytes, 1, scan::CacheUse::Uncached,
                      keep_going_unless(cancel, pause), [&](std::span<const char> block) {
                        xxh64_update(digest, block.data(), block.size());
                      });
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("kopya arabelleği ayrılamadı"));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("kopya iş parçacığı başlatılamadı: ") + e.what());
  }
  scan::AheadFill& fill = *made_fill;
  const auto stopped = [&] { return cancel && cancel(); };
  // The job's stop reaches the work before it reaches `cancel` (the export's
  // is the app's closing): no write starts after either.
  const CancelTest given_up = copy_given_up(cancel);
  std::uint64_t read_total = 0;
  int write_error = 0;
  scan::AheadFill::Next next;
  for (std::span<const char> block;;) {
    next = fill.next(kWrite, stopped, block);
    if (next != scan::AheadFill::Next::Block) break;
    // A block that came after the stop is not written.
    if (given_up()) {
      next = scan::AheadFill::Next::Stopped;
      break;
    }
    bool written;
    {
      TargetWork::Call call;
      written = write_all(out.get(), block.data(), block.size(), given_up);
    }
    if (!written && given_up()) {
      next = scan::AheadFill::Next::Stopped;
      break;
    }
    if (!written) {
      write_error = errno;
      break;
    }
    read_total += block.size();
    fill.ring().release(kWrite);
  }
  // A stop gives the read in progress a moment; one still waiting then is
  // hung, as a read that made no progress for the stall limit is.
  const auto grace = next == scan::AheadFill::Next::Stopped ? scan::kStopReadGrace
                     : write_error != 0                     ? reader_stall_limit()
                                                            : 0ms;
  const bool hung = fill.finish(grace);
  if (write_error != 0) return std::unexpected(with_os_error("yazılamadı: ", write_error));
  // The user's stop comes first: a read it left waiting blames no card.
  if (next == scan::AheadFill::Next::Stopped) return std::unexpected(cancelled_copy());
  if (hung || next == scan::AheadFill::Next::Stalled)
    return std::unexpected(std::string(kSourceNotAnswering));
  if (const auto failure = fill.ring().failure()) {
    if (failure->kind == scan::FingerprintFailure::Kind::Stopped)
      return std::unexpected(cancelled_copy());
    return std::unexpected("kaynak " + failure->reason);
  }
  const struct stat* st = fill.status();
  if (st == nullptr) return std::unexpected(with_os_error("kaynak okunamadı: ", EIO));
  const auto expected = static_cast<std::uint64_t>(st->st_size);
  if (read_total != expected) {
    return std::unexpected("kaynak eksik okundu (" + std::to_string(read_total) + " / " +
                           std::to_string(expected) +
                           " bayt) — kart okuyucusunu ya da kartı denetleyin");
  }
  // The source's attributes come from the card too: read on a thread of its
  // own that owns a copy of the descriptor. They go onto the copy here, a
  // call on the target.
  auto meta = std::make_shared<std::expected<FileMetadata, std::string>>(
      std::unexpected(os_error_text(EMFILE)));
  const bool answered = ask_volume(
      source,
      [meta, from = std::make_shared<UniqueFd>(::fcntl(fill.fd(), F_DUPFD_CLOEXEC, 0))] {
        if (*from) *meta = read_file_metadata(from->get());
      },
      stopped);
  // Left by the stop, the card is not blamed.
  if (!answered && stopped()) return std::unexpected(cancelled_copy());
  if (!answered) return std::unexpected(std::string(kSourceNotAnswering));
  if (!*meta) return std::unexpected("dosya künyesi taşınamadı: " + meta->error());
  if (auto applied = apply_file_metadata(**meta, out.get()); !applied)
    return std::unexpected("dosya künyesi taşınamadı: " + applied.error());
  if (out.close_checked() != 0) return std::unexpected(with_os_error("yazılamadı: ", errno));
  return xxh64_finish(digest);
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t len, const CancelTest& given_up) {
  for (bool first = true; len > 0; first = false) {
    if (!first && given_up && given_up()) {
      errno = ECANCELED;
      return false;
    }
    const ssize_t n = ::write(fd, data, std::min(len, kWriteSlice));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// ---- PendingCopy ------------------------------------------------------------

PendingCopy::PendingCopy(CopyDigest karma_, fs::path source_, fs::path final_, fs::path temp_,
                         bool reread)
    : karma(karma_),
      source(std::move(source_)),
      final(std::move(final_)),
      temp(std::move(temp_)),
      reread_source(reread) {}

PendingCopy::PendingCopy(PendingCopy&& o) noexcept
    : karma(o.karma),
      source(std::move(o.source)),
      final(std::move(o.final)),
      temp(std::move(o.temp)),
      reread_source(o.reread_source),
      committed(o.committed) {
  o.committed = true;  // the moved-from record owns no file any more
}

PendingCopy& PendingCopy::operator=(PendingCopy&& o) noexcept {
  if (this != &o) {
    discard_temp_copy(*this);
    karma = o.karma;
    source = std::move(o.source);
    final = std::move(o.final);
    temp = std::move(o.temp);
    reread_source = o.reread_source;
    committed = o.committed;
    o.committed = true;
  }
  return *this;
}

PendingCopy::~PendingCopy() { discard_temp_copy(*this); }

void discard_temp_copy(PendingCopy& copy) {
  if (!copy.committed && !copy.temp.empty()) remove_quietly(copy.temp);
}

// ---- small services -----------------------------------------------------------

CancelTest copy_given_up(const CancelTest& cancel) {
  return [&cancel, work = TargetWork::current()] {
    return (cancel && cancel()) || (work && work->cancelled());
  };
}

bool wait_unless_cancelled(const CancelTest& cancel, const PauseTest& pause) {
  if (cancel && cancel()) return true;
  while (pause && pause()) {
    if (cancel && cancel()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return cancel && cancel();
}

std::expected<int, std::string> open_temp_for_write(const fs::path& temp) {
  TargetWork::Call call;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(with_os_error("geçici dosya açılamadı: ", errno));
  return fd;
}

std::expected<FileMetadata, std::string> read_file_metadata(int from_fd) {
  FileMetadata meta;
  if (::fstat(from_fd, &meta.status) != 0) return std::unexpected(os_error_text(errno));
  std::vector<char> names(64 * 1024);
  const ssize_t len = ::flistxattr(from_fd, names.data(), names.size());
  for (ssize_t at = 0; len > 0 && at < len;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    std::vector<char> value(64 * 1024);
    const ssize_t vlen = ::fgetxattr(from_fd, name, value.data(), value.size());
    if (vlen < 0) continue;
    value.resize(static_cast<std::size_t>(vlen));
    meta.attributes.emplace_back(name, std::move(value));
  }
  return meta;
}

std::expected<void, std::string> apply_file_metadata(const FileMetadata& meta, int to_fd) {
  TargetWork::Call call;
  // Extended attributes (ACLs among them), ownership and permissions are
  // carried where the target can hold them: FAT and exFAT targets, or a
  // non-root user, refuse some of them, and that must not fail the copy.
  for (const auto& [name, value] : meta.attributes)
    (void)::fsetxattr(to_fd, name.c_str(), value.data(), value.size(), 0);
  const struct stat& st = meta.status;
  (void)::fchown(to_fd, st.st_uid, st.st_gid);
  (void)::fchmod(to_fd, st.st_mode & 07777);
  // The modification time is what later checks compare: it must be carried.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(to_fd, times) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<void, std::string> copy_file_metadata(int from_fd, int to_fd) {
  auto meta = read_file_metadata(from_fd);
  if (!meta) return std::unexpected(meta.error());
  return apply_file_metadata(*meta, to_fd);
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return stat_on_volume(a, sa) && stat_on_volume(b, sb) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool same_volume(const fs::path& source, const fs::path& final) {
  const fs::path parent = final.parent_path();
  if (parent.empty()) return false;
  struct stat ss {
  }, sp{};
  if (!stat_on_volume(source, ss)) return false;
  TargetWork::Call call;
  return ::stat(parent.c_str(), &sp) == 0 && ss.st_dev == sp.st_dev;
}

void sweep_stale_temps_for_name(const fs::path& final) {
  const fs::path parent = final.parent_path();
  if (parent.empty()) return;
  const fs::path name = final.filename();
  const bool plain = !name.empty() && name != "." && name != "..";
  const std::string prefix =
      ".corvak-" + hex16(xxh64_of(plain ? std::string_view(name.native()) : "adsiz")) + ".";
  constexpr std::string_view suffix = ".corvak-gecici";

  std::optional<TargetWork::Call> listing(std::in_place);
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  const auto own_pid = static_cast<std::uint64_t>(::getpid());
  while (const dirent* e = ::readdir(dir)) {
    const std::string entry = utf8_lossy(e->d_name);
    if (!entry.starts_with(prefix) || entry.size() < 14 || !entry.ends_with(suffix)) continue;
    bool ours = false;
    if (entry.size() > prefix.size() + suffix.size()) {
      std::string_view middle(entry);
      middle = middle.substr(prefix.size(), middle.size() - prefix.size() - suffix.size());
      if (middle.starts_with('+')) middle.remove_prefix(1);
      std::uint64_t tag = 0;
      const auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), tag, 16);
      ours = !middle.empty() && ec == std::errc() && end == middle.data() + middle.size() &&
             (tag >> 32) == own_pid;
    }
    if (!ours) stale.emplace_back(e->d_name);
  }
  ::closedir(dir);
  listing.reset();
  for (const auto& n : stale) remove_quietly(parent / n);
}

std::optional<std::uint64_t> hash_file_reporting(const fs::path& path, bool no_cache) {
  struct stat st {};
  int looked;
  {
    TargetWork::Call call;
    looked = ::stat(path.c_str(), &st);
  }
  const std::uint64_t size = looked == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::string name = utf8_lossy(path.filename().native());
  report_transfer_stage(name, kStageRead, 0, size);
  const CancelTest closing = [] { return is_app_closing(); };
  const PauseTest paused = [] { return is_aktarma_paused(); };
  return digest_watching_medium(
      path, no_cache ? scan::CacheUse::Uncached : scan::CacheUse::Cached,
      [&](std::uint64_t bytes) { report_transfer_stage(name, kStageRead, bytes, size); },
      keep_going_unless(closing, paused), On::Target);
}

bool compare_file_contents(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  int looked;
  {
    TargetWork::Call call;
    looked = ::stat(b.c_str(), &sb);
  }
  if (looked != 0 || !stat_on_volume(a, sa) || sa.st_size != sb.st_size) return false;
  std::string name = utf8_lossy(b.filename().native());
  if (name.empty() || name.starts_with('.')) name = utf8_lossy(a.filename().native());
  const auto size = static_cast<std::uint64_t>(sa.st_size);
  const std::uint64_t total = size > UINT64_MAX / 2 ? UINT64_MAX : 2 * size;
  report_transfer_stage(name, kStageCompare, 0, total);
  const CancelTest closing = [] { return is_app_closing(); };
  const PauseTest paused = [] { return is_aktarma_paused(); };
  const auto first = digest_watching_medium(
      a, scan::CacheUse::Uncached,
      [&](std::uint64_t bytes) { report_transfer_stage(name, kStageCompare, bytes, total); },
      keep_going_unless(closing, paused), On::Source);
  if (!first) return false;
  const auto second = digest_watching_medium(
      b, scan::CacheUse::Uncached,
      [&](std::uint64_t bytes) { report_transfer_stage(name, kStageCompare, size + bytes, total); },
      keep_going_unless(closing, paused), On::Target);
  return second && *second == *first;
}

TargetOutcome files_identical(const fs::path& source, const fs::path& target) {
  struct stat st {
  }, ss{};
  int looked;
  {
    TargetWork::Call call;
    looked = ::stat(target.c_str(), &st);
  }
  if (looked != 0) return TargetOutcome::Absent;
  if (!stat_on_volume(source, ss) || ss.st_size != st.st_size) return TargetOutcome::Different;
  return compare_file_contents(source, target) ? TargetOutcome::Identical
                                               : TargetOutcome::Different;
}

// ---- the copy -----------------------------------------------------------------

CopyResult stream_copy_to_temp(const fs::path& source, const fs::path& temp, const fs::path& final,
                               bool streaming, const CancelTest& cancel, const PauseTest& pause) {
  remove_quietly(temp);
  sweep_stale_temps_for_name(final);
  if (!streaming) {
    if (auto copied = system_copy(source, temp, cancel); !copied) {
      remove_quietly(temp);
      if (copied.error().is(runtime::ErrorKind::Cancelled)) return std::unexpected(copied.error());
      return std::unexpected(std::move(copied).error().with_context("kopyalanamadı: "));
    }
    return CopyDigest{};
  }
  auto digest = stream_into(source, temp, cancel, pause);
  if (!digest) {
    remove_quietly(temp);
    if (digest.error().is(runtime::ErrorKind::Cancelled)) return std::unexpected(digest.error());
    return std::unexpected(std::move(digest).error().with_context("kopyalanamadı: "));
  }
  return CopyDigest{*digest};
}

runtime::Expected<PendingCopy> copy_file_to_temp(const fs::path& source, const fs::path& final,
                                                 const ProgressFn& progress,
                                                 const CancelTest& cancel) {
  // A copy whose job was stopped meanwhile (its call came back late from a
  // card or a target) starts no write on the target.
  if (cancel && cancel()) return std::unexpected(cancelled_copy());
  auto temp = temp_name_beside(final);
  if (!temp) return std::unexpected("kopyalanamadı: " + temp.error().message());
  const bool one_volume = same_volume(source, final);
  CopyResult result;
  try {
    SizeWatch watch(*temp, progress);
    result = stream_copy_to_temp(source, *temp, final, !one_volume, cancel,
                                 [] { return is_aktarma_paused(); });
  } catch (const std::exception& e) {
    // The size watch could not start: the copy must not count as made.
    remove_quietly(*temp);
    return std::unexpected(std::string("kopyalanamadı: ") + e.what());
  }
  if (!result) return std::unexpected(result.error());
  struct stat st {};
  int looked = -1;
  if (progress) {
    TargetWork::Call call;
    looked = ::stat(temp->c_str(), &st);
  }
  if (looked == 0) progress(static_cast<std::uint64_t>(st.st_size));
  return PendingCopy(*result, source, final, *temp, true);
}

CopyResult prove_temp_copy(const fs::path& source, const fs::path& temp, CopyDigest karma,
                           bool reread_source, const StageReport& report, const CancelTest& cancel,
                           const PauseTest& pause) {
  const auto fail = [&](runtime::Error error) -> CopyResult {
    remove_quietly(temp);
    return std::unexpected(std::move(error));
  };
  const auto stage = [&](int s, std::uint64_t bytes) {
    if (report) report(s, bytes);
  };

  if (wait_unless_cancelled(cancel, pause)) return fail(cancelled_copy());
  stage(0, 0);
  {
    int opened;
    {
      TargetWork::Call call;
      opened = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    }
    Fd copy(opened, On::Target);
    if (!copy) return fail(with_os_error("açılamadı: ", errno));
    TargetWork::Call call;
    if (auto synced = sync_file_durably(copy.get()); !synced) return fail(synced.error());
    // Once the pages are clean, dropping them makes the read-back hit the medium.
    ::posix_fadvise(copy.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
  if (wait_unless_cancelled(cancel, pause)) return fail(cancelled_copy());
  stage(1, 0);
  {
    std::function<void(const fs::path&, const fs::path&)> hook;
    {
      std::lock_guard lock(g_hook_mutex);
      hook = g_before_verify;
    }
    if (hook) hook(source, temp);
  }

  if (karma) {
    // Both reads at once, each hashed on a reading thread of its own block by
    // block while the block is hot: the copier usually waits for this proof
    // once it has copied the small side file that follows a clip.
    using Read = std::expected<std::uint64_t, scan::FingerprintFailure>;
    const auto not_run = [] {
      return Read(std::unexpected(scan::FingerprintFailure{
          scan::FingerprintFailure::Kind::Unreadable, "okuma başlatılamadı"}));
    };
    Read source_digest = not_run();
    Read copy_digest = not_run();
    try {
      // On a kept reading thread: a card of many small files would otherwise
      // start a thread per file just for this.
      std::future<void> reread;
      if (reread_source) {
        auto done = std::make_shared<std::promise<void>>();
        reread = done->get_future();
        scan::run_on_reading_thread([&, done] {
          try {
            source_digest = scan::content_fingerprint_ahead(
                source, scan::CacheUse::Uncached, nullptr, keep_going_unless(cancel, pause));
          } catch (const std::exception& e) {
            source_digest = std::unexpected(
                scan::FingerprintFailure{scan::FingerprintFailure::Kind::Unreadable, e.what()});
          }
          done->set_value();
        });
      }
      try {
        copy_digest = scan::content_fingerprint_ahead(
            temp, scan::CacheUse::Uncached, [&](std::uint64_t bytes) { stage(1, bytes); },
            keep_going_unless(cancel, pause));
      } catch (const std::exception& e) {
        copy_digest = std::unexpected(
            scan::FingerprintFailure{scan::FingerprintFailure::Kind::Unreadable, e.what()});
      }
      if (reread.valid()) reread.wait();
    } catch (const std::exception&) {
      // The source re-read could not start: the copy is not proven.
    }
    // A source left hung in the kernel by the stall limit: the card stopped
    // answering, and the job waits for it. (A read the user's stop left is
    // a stop, not a hang: the reads say Stopped then.)
    const auto hung = [](const Read& read) {
      return !read && read.error().kind == scan::FingerprintFailure::Kind::Unreadable &&
             read.error().reason == scan::kNotAnswering;
    };
    // A copy left hung in its read-back: the target stopped answering.
    if (hung(copy_digest)) TargetWork::note_not_answering();
    if (reread_source && hung(source_digest)) {
      return fail("kaynak ikinci kez okunamadı, " + source_digest.error().reason +
                  "; kopya alınmadı");
    }
    if (cancel && cancel()) return fail(cancelled_copy());
    if (!copy_digest && copy_digest.error().kind == scan::FingerprintFailure::Kind::Unreadable)
      return fail("kopya geri okunamadı, " + copy_digest.error().reason + "; kopya alınmadı");
    if (!copy_digest || *copy_digest != *karma) return fail("kopya kaynakla aynı değil");
    if (reread_source) {
      if (!source_digest &&
          source_digest.error().kind == scan::FingerprintFailure::Kind::Unreadable) {
        return fail("kaynak ikinci kez okunamadı, " + source_digest.error().reason +
                    "; kart ya da kart okuyucu güvenilir okumuyor; kopya alınmadı");
      }
      if (!source_digest || *source_digest != *karma) {
        return fail(
            "kaynak ikinci okumada farklı çıktı: kart ya da kart okuyucu güvenilir okumuyor; "
            "kopya alınmadı");
      }
    }
  } else {
    const bool identical = compare_file_contents(source, temp);
    if (cancel && cancel()) return fail(cancelled_copy());
    if (!identical) return fail("kopya kaynakla aynı değil");
  }
  return karma;
}

CopyResult place_proven_copy(const fs::path& temp, const fs::path& final, CopyDigest karma) {
  const auto fail = [&](runtime::Error error) -> CopyResult {
    remove_quietly(temp);
    return std::unexpected(std::move(error));
  };
  struct stat st {};
  std::optional<TargetWork::Call> call(std::in_place);
  if (::lstat(final.c_str(), &st) == 0) {
    call.reset();
    return fail(std::string(kTargetAppeared));
  }
  // Back late from that look, for a job that gave up on it: nothing is placed.
  if (!TargetWork::current_still_wanted()) {
    call.reset();
    return fail(cancelled_copy());
  }
  if (auto moved = rename_no_replace(temp, final); !moved) {
    call.reset();
    if (moved.error().kind == FsError::Kind::AlreadyExists)
      return fail(std::string(kTargetAppeared));
    return fail("adlandırılamadı: " + moved.error().message());
  }
  sync_path_durably(final.parent_path());
  call.reset();
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_after_place;
  }
  if (hook) hook(final);
  return karma;
}

CopyResult commit_verified_copy(const fs::path& source, const fs::path& final, const fs::path& temp,
                                CopyDigest karma, bool reread_source, const StageReport& report,
                                const CancelTest& cancel, const PauseTest& pause) {
  auto proven = prove_temp_copy(source, temp, karma, reread_source, report, cancel, pause);
  if (!proven) return proven;
  return place_proven_copy(temp, final, *proven);
}

CopyResult copy_file_verified(const fs::path& source, const fs::path& final,
                              const ProgressFn& progress, const StageReport& report,
                              const CancelTest& cancel) {
  auto pending = copy_file_to_temp(source, final, progress, cancel);
  if (!pending) return std::unexpected(pending.error());
  pending->committed = true;
  return commit_verified_copy(pending->source, pending->final, pending->temp, pending->karma,
                              pending->reread_source, report, cancel,
                              [] { return is_aktarma_paused(); });
}

namespace verified_copy_detail {
void set_before_verify_hook(std::function<void(const fs::path&, const fs::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_verify = std::move(hook);
}
void set_after_place_hook(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_after_place = std::move(hook);
}
}  // namespace verified_copy_detail

}  // namespace corvak::transfer
