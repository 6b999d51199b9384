// corvak-test-hangfs: a FUSE view of a folder that can stop answering at a
// chosen request, as a card reader, a disk or a share that hangs does.
//
//   corvak-test-hangfs --control SOCKET --log FILE [--owner PID] [--exempt PID]
//                      [--only PID] [-o FUSE_OPTIONS] FOLDER MOUNT_POINT
//
// Every request is logged on arrival (one line: sequence, CLOCK_MONOTONIC in
// microseconds, kind, name, second name or detail, thread id, thread group,
// thread name, flags "c" counted / "h" held). Requests of the process under
// test are counted: all but the server's own and those of the exempt thread
// group, or with --only just that thread group's. Once the count reaches the
// "hang-at" mark, or a counted request matches "hang-on", every request but
// the exempt ones is held, unanswered, until "release"; the loop keeps
// reading meanwhile, so later requests are still logged as they come (but
// for one on a name a held rename or unlink holds: the library's path lock
// keeps it until that one goes on, and the kernel's folder locks keep some
// looks from reaching the server at all, as on any file system).
//
// The control socket takes one command per connection and answers it:
//   hang-at N | hang-on KIND NAME [THREAD] | hang-now | release | reset
//   count | status | only PID | exempt PID | end
// NAME is a glob when it holds *, ? or [, the name itself after "=", else a
// part of the name; KIND "*" is any; THREAD a glob of the thread's name.
//
// With --owner, the server lets go and unmounts itself once that process is
// gone or exiting, so that a test that dies never leaves a hung mount behind.
#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fuse3/fuse.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvak::testing {
namespace {

struct Settings {
  std::string control, log, source, mount_point;
  pid_t owner = -1, exempt = -1, only = -1;
  std::vector<std::string> fuse_options;
};

Settings g_settings;
int g_source = -1;  // the served folder, for every *at() call
fuse* g_fuse = nullptr;

// ---- who asks ------------------------------------------------------------

std::string small_file(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

pid_t thread_group_of(pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Tgid:")) return static_cast<pid_t>(std::atol(line.c_str() + 5));
  return -1;
}

std::int64_t now_us() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

// Names travel in one tab-separated line.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// ---- the gate every request passes -----------------------------------------

// "=NAME" is that name exactly, a NAME with *, ? or [ a glob, any other a
// part of the name.
bool name_fits(const std::string& pattern, std::string_view text) {
  if (pattern.starts_with('=')) return text == std::string_view(pattern).substr(1);
  if (pattern.find_first_of("*?[") != std::string::npos)
    return ::fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
  return text.find(pattern) != std::string_view::npos;
}

struct Trigger {
  std::string kind, name, thread;  // thread: a glob of the thread's name, empty any
  bool matches(std::string_view k, std::string_view n, std::string_view n2,
               std::string_view comm) const {
    if (kind != "*" && kind != k) return false;
    if (!thread.empty() && ::fnmatch(thread.c_str(), std::string(comm).c_str(), 0) != 0)
      return false;
    return name_fits(name, n) || (!n2.empty() && name_fits(name, n2));
  }
};

class Gate {
 public:
  void open_log(const std::string& path) { log_ = std::fopen(path.c_str(), "ae"); }

  // Logs the request and, while the volume hangs, holds it until released.
  void pass(std::string_view kind, const char* name, std::string_view detail = {}) {
    const fuse_context* context = fuse_get_context();
    const pid_t tid = context ? context->pid : 0;
    const pid_t group = tid > 0 ? thread_group_of(tid) : -1;
    const std::string comm = tid > 0 ? small_file("/proc/" + std::to_string(tid) + "/comm") : "";
    const std::string_view n = name ? std::string_view(name) : std::string_view();
    std::unique_lock lock(mutex_);
    const bool exempt = group == ::getpid() || (exempt_ > 0 && group == exempt_);
    const bool counted = tid > 0 && !exempt && (only_ <= 0 || group == only_);
    if (counted) {
      ++counted_;
      if (hang_at_ && counted_ >= *hang_at_) holding_ = true;
      if (hang_on_ && hang_on_->matches(kind, n, detail, comm)) holding_ = true;
      if (holding_) hang_at_.reset(), hang_on_.reset();
    }
    const bool held = holding_ && !exempt && !ending_;
    if (log_) {
      std::fprintf(log_, "%llu\t%lld\t%.*s\t%s\t%s\t%d\t%d\t%s\t%s%s\n",
                   static_cast<unsigned long long>(++sequence_), static_cast<long long>(now_us()),
                   static_cast<int>(kind.size()), kind.data(), escaped(n).c_str(),
                   escaped(detail).c_str(), tid, group, escaped(comm).c_str(), counted ? "c" : "",
                   held ? "h" : "");
      std::fflush(log_);
    }
    if (!held) return;
    ++held_;
    released_.wait(lock, [this] { return !holding_ || ending_; });
    --held_;
  }

  std::string command(const std::string& line) {
    std::lock_guard lock(mutex_);
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "hang-at") {
      hang_at_ = std::atol(rest.c_str());
      if (counted_ >= *hang_at_) holding_ = true;
    } else if (word == "hang-on") {
      const auto gap = rest.find(' ');
      if (gap == std::string::npos) return "error: hang-on KIND NAME [THREAD]";
      const auto thread_gap = rest.find(' ', gap + 1);
      hang_on_ = Trigger{rest.substr(0, gap), rest.substr(gap + 1, thread_gap - gap - 1),
                         thread_gap == std::string::npos ? "" : rest.substr(thread_gap + 1)};
    } else if (word == "hang-now") {
      holding_ = true;
    } else if (word == "release") {
      holding_ = false;
      hang_at_.reset();
      hang_on_.reset();
      released_.notify_all();
    } else if (word == "reset") {
      counted_ = 0;
      hang_at_.reset();
      hang_on_.reset();
    } else if (word == "only") {
      only_ = static_cast<pid_t>(std::atol(rest.c_str()));
    } else if (word == "exempt") {
      exempt_ = static_cast<pid_t>(std::atol(rest.c_str()));
    } else if (word == "count") {
      return "ok " + std::to_string(counted_);
    } else if (word == "status") {
      return "ok holding=" + std::to_string(holding_ ? 1 : 0) + " held=" + std::to_string(held_) +
             " counted=" + std::to_string(counted_);
    } else if (word != "end") {
      return "error: unknown command " + word;
    }
    return "ok";
  }

  // The server is ending: nothing is held any more, nothing will be.
  void end() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    holding_ = false;
    released_.notify_all();
  }

  void set_exempt(pid_t pid) { exempt_ = pid; }
  void set_only(pid_t pid) { only_ = pid; }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::FILE* log_ = nullptr;
  std::uint64_t sequence_ = 0;
  long counted_ = 0;
  int held_ = 0;
  bool holding_ = false, ending_ = false;
  std::optional<long> hang_at_;
  std::optional<Trigger> hang_on_;
  pid_t exempt_ = -1, only_ = -1;
};

Gate g_gate;

std::atomic<bool> g_ending{false};

// Lets everything go, detaches the mount (the loop ends once its last file
// closes) and makes sure the process ends even if something still waits.
void end_service() {
  if (g_ending.exchange(true)) return;
  g_gate.end();
  ::umount2(g_settings.mount_point.c_str(), MNT_DETACH);
  if (g_fuse) fuse_exit(g_fuse);
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ::_exit(0);
  }).detach();
}

// ---- the passthrough --------------------------------------------------------

const char* rel(const char* path) {
  if (path == nullptr || path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) return ".";
  return path[0] == '/' ? path + 1 : path;
}
int fail(int result) { return result < 0 ? -errno : result; }
std::string span(off_t offset, size_t size) {
  return std::to_string(offset) + "+" + std::to_string(size);
}

void* hf_init(fuse_conn_info*, fuse_config* cfg) {
  // Every look reaches the server: nothing is answered from the kernel's
  // caches of names and attributes, so every call can be held.
  cfg->use_ino = 1;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->hard_remove = 1;
  return nullptr;
}

int hf_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  g_gate.pass("getattr", path);
  if (fi) return fail(::fstat(static_cast<int>(fi->fh), st));
  return fail(::fstatat(g_source, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int hf_access(const char* path, int mask) {
  g_gate.pass("access", path);
  return fail(::faccessat(g_source, rel(path), mask, AT_SYMLINK_NOFOLLOW));
}

int hf_readlink(const char* path, char* buf, size_t size) {
  g_gate.pass("readlink", path);
  const ssize_t n = ::readlinkat(g_source, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int hf_mknod(const char* path, mode_t mode, dev_t rdev) {
  g_gate.pass("mknod", path);
  return fail(::mknodat(g_source, rel(path), mode, rdev));
}

int hf_mkdir(const char* path, mode_t mode) {
  g_gate.pass("mkdir", path);
  return fail(::mkdirat(g_source, rel(path), mode));
}

int hf_unlink(const char* path) {
  g_gate.pass("unlink", path);
  return fail(::unlinkat(g_source, rel(path), 0));
}

int hf_rmdir(const char* path) {
  g_gate.pass("rmdir", path);
  return fail(::unlinkat(g_source, rel(path), AT_REMOVEDIR));
}

int hf_symlink(const char* target, const char* path) {
  g_gate.pass("symlink", path, target);
  return fail(::symlinkat(target, g_source, rel(path)));
}

int hf_rename(const char* from, const char* to, unsigned int flags) {
  g_gate.pass("rename", from, to);
  return fail(::renameat2(g_source, rel(from), g_source, rel(to), flags));
}

int hf_link(const char* from, const char* to) {
  g_gate.pass("link", from, to);
  return fail(::linkat(g_source, rel(from), g_source, rel(to), 0));
}

int hf_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  g_gate.pass("chmod", path);
  if (fi) return fail(::fchmod(static_cast<int>(fi->fh), mode));
  return fail(::fchmodat(g_source, rel(path), mode, 0));
}

int hf_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  g_gate.pass("chown", path);
  if (fi) return fail(::fchown(static_cast<int>(fi->fh), uid, gid));
  return fail(::fchownat(g_source, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int hf_truncate(const char* path, off_t size, fuse_file_info* fi) {
  g_gate.pass("truncate", path, std::to_string(size));
  if (fi) return fail(::ftruncate(static_cast<int>(fi->fh), size));
  const int fd = ::openat(g_source, rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int r = fail(::ftruncate(fd, size));
  ::close(fd);
  return r;
}

int hf_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  g_gate.pass("utimens", path);
  if (fi) return fail(::futimens(static_cast<int>(fi->fh), times));
  return fail(::utimensat(g_source, rel(path), times, AT_SYMLINK_NOFOLLOW));
}

int hf_open(const char* path, fuse_file_info* fi) {
  g_gate.pass("open", path, (fi->flags & O_ACCMODE) == O_RDONLY ? "r" : "w");
  const int fd = ::openat(g_source, rel(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int hf_create(const char* path, mode_t mode, fuse_file_info* fi) {
  g_gate.pass("create", path);
  const int fd = ::openat(g_source, rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int hf_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  g_gate.pass("read", path, span(offset, size));
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int hf_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  g_gate.pass("write", path, span(offset, size));
  const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int hf_statfs(const char* path, struct statvfs* st) {
  g_gate.pass("statfs", path);
  return fail(::fstatvfs(g_source, st));
}

int hf_flush(const char* path, fuse_file_info* fi) {
  g_gate.pass("flush", path);
  // The close of a duplicate: what a close of the user's descriptor would do.
  const int dup = ::dup(static_cast<int>(fi->fh));
  return dup < 0 ? -errno : fail(::close(dup));
}

int hf_release(const char* path, fuse_file_info* fi) {
  g_gate.pass("release", path);
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int hf_fsync(const char* path, int datasync, fuse_file_info* fi) {
  g_gate.pass("fsync", path);
  const int fd = static_cast<int>(fi->fh);
  return fail(datasync ? ::fdatasync(fd) : ::fsync(fd));
}

int hf_fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  g_gate.pass("fallocate", path, span(offset, static_cast<size_t>(length)));
  return fail(::fallocate(static_cast<int>(fi->fh), mode, offset, length));
}

ssize_t hf_copy_file_range(const char* from, fuse_file_info* fi_in, off_t off_in, const char* to,
                           fuse_file_info* fi_out, off_t off_out, size_t size, int flags) {
  g_gate.pass("copy_file_range", from, to ? to : "");
  const ssize_t n =
      ::copy_file_range(static_cast<int>(fi_in->fh), &off_in, static_cast<int>(fi_out->fh),
                        &off_out, size, static_cast<unsigned int>(flags));
  return n < 0 ? -errno : n;
}

off_t hf_lseek(const char* path, off_t offset, int whence, fuse_file_info* fi) {
  g_gate.pass("lseek", path);
  const off_t at = ::lseek(static_cast<int>(fi->fh), offset, whence);
  return at < 0 ? -errno : at;
}

int hf_opendir(const char* path, fuse_file_info* fi) {
  g_gate.pass("opendir", path);
  const int fd = ::openat(g_source, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(fd);
    return -e;
  }
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

int hf_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
               fuse_file_info* fi, fuse_readdir_flags) {
  g_gate.pass("readdir", path, std::to_string(offset));
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  if (offset != ::telldir(dir)) ::seekdir(dir, offset);
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (filler(buf, entry->d_name, &st, ::telldir(dir), static_cast<fuse_fill_dir_flags>(0))) break;
  }
  return 0;
}

int hf_releasedir(const char* path, fuse_file_info* fi) {
  g_gate.pass("releasedir", path);
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int hf_fsyncdir(const char* path, int datasync, fuse_file_info* fi) {
  g_gate.pass("fsyncdir", path);
  const int fd = ::dirfd(reinterpret_cast<DIR*>(fi->fh));
  return fail(datasync ? ::fdatasync(fd) : ::fsync(fd));
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = hf_init;
  ops.getattr = hf_getattr;
  ops.access = hf_access;
  ops.readlink = hf_readlink;
  ops.mknod = hf_mknod;
  ops.mkdir = hf_mkdir;
  ops.unlink = hf_unlink;
  ops.rmdir = hf_rmdir;
  ops.symlink = hf_symlink;
  ops.rename = hf_rename;
  ops.link = hf_link;
  ops.chmod = hf_chmod;
  ops.chown = hf_chown;
  ops.truncate = hf_truncate;
  ops.utimens = hf_utimens;
  ops.open = hf_open;
  ops.create = hf_create;
  ops.read = hf_read;
  ops.write = hf_write;
  ops.statfs = hf_statfs;
  ops.flush = hf_flush;
  ops.release = hf_release;
  ops.fsync = hf_fsync;
  ops.fallocate = hf_fallocate;
  ops.copy_file_range = hf_copy_file_range;
  ops.lseek = hf_lseek;
  ops.opendir = hf_opendir;
  ops.readdir = hf_readdir;
  ops.releasedir = hf_releasedir;
  ops.fsyncdir = hf_fsyncdir;
  return ops;
}

// ---- control and watch -----------------------------------------------------

void serve_control(int listener) {
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::string line;
    char c = 0;
    while (::read(client, &c, 1) == 1 && c != '\n') line += c;
    std::string answer = g_gate.command(line) + "\n";
    (void)!::write(client, answer.data(), answer.size());
    ::close(client);
    if (line == "end") end_service();
  }
}

// The owner is gone, a zombie, or on its way out (PF_EXITING).
bool owner_ending(pid_t owner) {
  const std::string stat = small_file("/proc/" + std::to_string(owner) + "/stat");
  const auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return true;
  // After ") S": ppid pgrp session tty_nr tpgid flags.
  std::size_t at = close + 2;
  for (int field = 3; field < 9 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return true;
  const unsigned long flags = std::strtoul(stat.c_str() + at + 1, nullptr, 10);
  return (flags & 0x4UL) != 0;
}

int listen_at(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_arguments(int argc, char** argv) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    if (word == "--control" && has_value) {
      g_settings.control = argv[++i];
    } else if (word == "--log" && has_value) {
      g_settings.log = argv[++i];
    } else if (word == "--owner" && has_value) {
      g_settings.owner = static_cast<pid_t>(std::atol(argv[++i]));
    } else if (word == "--exempt" && has_value) {
      g_settings.exempt = static_cast<pid_t>(std::atol(argv[++i]));
    } else if (word == "--only" && has_value) {
      g_settings.only = static_cast<pid_t>(std::atol(argv[++i]));
    } else if (word == "-o" && has_value) {
      g_settings.fuse_options.push_back(argv[++i]);
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() != 2 || g_settings.control.empty()) return false;
  g_settings.source = positional[0];
  g_settings.mount_point = positional[1];
  return true;
}

int run(int argc, char** argv) {
  if (!read_arguments(argc, argv)) {
    std::fprintf(stderr,
                 "usage: corvak-test-hangfs --control SOCKET [--log FILE] [--owner PID] "
                 "[--exempt PID] [--only PID] [-o OPTIONS] FOLDER MOUNT_POINT\n");
    return 2;
  }
  g_source = ::open(g_settings.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_source < 0) {
    std::perror(g_settings.source.c_str());
    return 1;
  }
  if (!g_settings.log.empty()) g_gate.open_log(g_settings.log);
  g_gate.set_exempt(g_settings.exempt);
  g_gate.set_only(g_settings.only);
  const int listener = listen_at(g_settings.control);
  if (listener < 0) {
    std::perror(g_settings.control.c_str());
    return 1;
  }

  // Signals are taken by one thread of their own: a held request must not be
  // the thread that gets them.
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  std::vector<std::string> words = {"corvak-test-hangfs"};
  for (const auto& o : g_settings.fuse_options) words.insert(words.end(), {"-o", o});
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
  const fuse_operations ops = operations();
  g_fuse = fuse_new(&fargs, &ops, sizeof ops, nullptr);
  if (g_fuse == nullptr) return 1;
  if (fuse_mount(g_fuse, g_settings.mount_point.c_str()) != 0) {
    fuse_destroy(g_fuse);
    return 1;
  }

  std::thread(serve_control, listener).detach();
  std::thread([ending] {
    int got = 0;
    sigwait(&ending, &got);
    end_service();
  }).detach();
  if (g_settings.owner > 0) {
    std::thread([owner = g_settings.owner] {
      while (!owner_ending(owner)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      end_service();
    }).detach();
  }

  // Held requests keep their threads: the loop may start many more, so that
  // every later request is still read and logged.
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, 1024);
  fuse_loop_cfg_set_idle_threads(config, 16);
  const int result = fuse_loop_mt(g_fuse, config);
  end_service();
  fuse_unmount(g_fuse);
  ::unlink(g_settings.control.c_str());
  // Threads may still be held or waiting on the socket: no orderly teardown.
  ::_exit(result == 0 ? 0 : 1);
}

}  // namespace
}  // namespace corvak::testing

int main(int argc, char** argv) { return corvak::testing::run(argc, argv); }
