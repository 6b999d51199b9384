#pragma once
// Real small volumes for tests that need them, unmounted when the object goes.
// Needs root (and a kernel that knows the file system); callers skip otherwise.
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvak::testing {

// A tmpfs has no file-system identity: it stands for any volume without one.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& size) : TmpfsMount(size, {}) {}
  // Mounted at the given folder (created if missing, removed when empty),
  // e.g. under a media root where it counts as a removable volume.
  TmpfsMount(const std::string& size, const std::filesystem::path& at) : made_at_(at) {
    path_ = at.empty() ? dir_.path() / "vol" : at;
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + size;
    mounted_ =
        ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!made_at_.empty()) {
      std::error_code ec;
      std::filesystem::remove(made_at_, ec);
      std::filesystem::remove(made_at_.parent_path(), ec);
    }
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  TempDir dir_;
  std::filesystem::path made_at_;
  std::filesystem::path path_;
  bool mounted_ = false;
};

// A file-system image made by mkfs.<type> with the given extra options and
// loop-mounted at mount_point (created if missing). It can be pulled and put
// back at the same place, as a card in a reader can.
class ImageMount {
 public:
  ImageMount(const std::string& type, const std::string& mkfs_options,
             const std::filesystem::path& mount_point, const std::string& size = "16M")
      : type_(type), mount_point_(mount_point), image_(dir_.path() / "disk.img") {
    if (::geteuid() != 0) {
      why_ = "loop-mounting an image needs root";
      return;
    }
    std::filesystem::create_directories(mount_point_);
    const std::string make = "truncate -s " + size + " '" + image_.string() + "' && mkfs." + type +
                             " " + mkfs_options + " '" + image_.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      why_ = "mkfs." + type + " is not available";
      return;
    }
    insert();
  }
  ~ImageMount() {
    pull();
    if (!loop_.empty()) (void)std::system(("losetup -d '" + loop_ + "' 2>/dev/null").c_str());
    // Leave no empty mount folders behind (remove() keeps non-empty ones).
    std::error_code ec;
    std::filesystem::remove(mount_point_, ec);
    std::filesystem::remove(mount_point_.parent_path(), ec);
  }
  ImageMount(const ImageMount&) = delete;
  ImageMount& operator=(const ImageMount&) = delete;

  // Mounts the image (again) at its place; false when no way works.
  bool insert() {
    if (mounted_) return true;
    std::filesystem::create_directories(mount_point_);
    const std::string mount =
        "mount -o loop '" + image_.string() + "' '" + mount_point_.string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) == 0) return mounted_ = true;
    // Kernels without exFAT still mount it through FUSE, as desktops do.
    if (type_ == "exfat" && std::system("command -v mount.exfat-fuse >/dev/null") == 0) {
      if (loop_.empty()) {
        const auto loop_file = dir_.path() / "loop";
        const std::string attach =
            "losetup -f --show '" + image_.string() + "' > '" + loop_file.string() + "'";
        if (std::system(attach.c_str()) == 0) {
          loop_ = read_file(loop_file);
          while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
        }
      }
      const std::string fuse =
          "mount.exfat-fuse '" + loop_ + "' '" + mount_point_.string() + "' >/dev/null 2>&1";
      if (!loop_.empty() && std::system(fuse.c_str()) == 0) return mounted_ = true;
    }
    why_ = "this kernel cannot mount a " + type_ + " image here";
    return false;
  }
  // Pulls the volume: open files keep working, every new look fails.
  void pull() {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  TempDir dir_;
  std::string type_;
  std::filesystem::path mount_point_, image_;
  bool mounted_ = false;
  std::string why_;
  std::string loop_;
};

// While a test holds a FUSE daemon stopped, a small process of its own stands
// by: should the test end without letting the daemon go (a crash, a kill at
// its time limit), it sends the daemon SIGCONT and unmounts the view lazily,
// so that no frozen mount outlives the test and stalls the machine's other
// tests. It watches the test's process rather than waiting for a pipe to
// close: a test that ends with a file of the frozen view open waits in the
// kernel, its descriptors still open, until the daemon answers. `release()`
// is the orderly end: the daemon goes on, the mount stays.
class StoppedDaemonGuard {
 public:
  // `loop`: the loop device behind the view, if any, let go with it.
  StoppedDaemonGuard(pid_t daemon, const std::filesystem::path& mount_point,
                     const std::string& loop = {}) {
    int ends[2], ready[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return;
    }
    const std::string point = mount_point.string();  // copied before the fork
    const std::string device = loop;
    const std::string stat = "/proc/" + std::to_string(::getpid()) + "/stat";
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls: the test has other threads.
      ::setsid();  // out of the test's group, which its time limit kills
      // Nor a child of the test: a runner that kills the test's whole tree
      // at its time limit finds it by its parent.
      if (::fork() != 0) ::_exit(0);
      ::dup2(ends[0], 3);
      ::dup2(ready[1], 4);
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
      // The test's files are let go before the daemon stops: a card file
      // closed afterwards would wait for the stopped daemon.
      ::syscall(SYS_close_range, 5u, ~0u, 0u);
      // Held until the guard ends: the test learns of its end by the close.
      (void)!::write(4, "", 1);
      for (;;) {
        pollfd p{3, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
          char word = 0;
          if (::read(3, &word, 1) == 1) {
            ::kill(daemon, SIGCONT);
            ::_exit(0);
          }
        }
        if (test_ending(stat.c_str())) break;
      }
      ::kill(daemon, SIGCONT);
      ::umount2(point.c_str(), MNT_DETACH);
      // Detached once its last user (the daemon, as it ends) closes it.
      if (!device.empty()) {
        const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          (void)::ioctl(fd, LOOP_CLR_FD, 0);
          ::close(fd);
        }
      }
      ::_exit(0);
    }
    ::close(ends[0]);
    ::close(ready[1]);
    if (pid < 0) {
      ::close(ends[1]);
      ::close(ready[0]);
      return;
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    char ok = 0;
    while (::read(ready[0], &ok, 1) < 0 && errno == EINTR) {
    }
    ended_ = ready[0];
    pipe_ = ends[1];
  }
  ~StoppedDaemonGuard() { release(); }
  StoppedDaemonGuard(const StoppedDaemonGuard&) = delete;
  StoppedDaemonGuard& operator=(const StoppedDaemonGuard&) = delete;

  void release() {
    if (pipe_ < 0) return;
    (void)!::write(pipe_, "r", 1);
    ::close(pipe_);
    pipe_ = -1;
    // The daemon goes on before the guard ends, which closes its end.
    for (char rest = 0;;) {
      const ssize_t n = ::read(ended_, &rest, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::close(ended_);
    ended_ = -1;
  }

 private:
  // The test's process is gone, a zombie, or on its way out (PF_EXITING in
  // the flags, the ninth field of its stat line). No allocation: forked.
  static bool test_ending(const char* stat) {
    const int fd = ::open(stat, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char line[1024];
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) return true;
    line[n] = '\0';
    const char* p = nullptr;
    for (const char* q = line; *q != '\0'; ++q)
      if (*q == ')') p = q;  // the name may hold parentheses itself
    if (p == nullptr || p[1] == '\0' || p[2] == '\0') return true;
    if (p[2] == 'Z' || p[2] == 'X') return true;
    // After ") S": ppid pgrp session tty_nr tpgid, then the flags.
    int field = 3;
    for (p += 3; *p != '\0' && field < 9; ++p)
      if (*p == ' ') ++field;
    unsigned long flags = 0;
    for (; *p >= '0' && *p <= '9'; ++p) flags = flags * 10 + static_cast<unsigned long>(*p - '0');
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    return (flags & kExiting) != 0;
  }

  int ended_ = -1;  // reads its end once the guard has ended
  int pipe_ = -1;
};

// A FAT camera card: an image filled from a folder with mtools and served
// read-only, as a card in a reader is, so it can be pulled (a lazy unmount)
// and put back at the same place. This kernel has no vfat driver: the image
// then goes through fusefat on a loop device named as the mount's source, so
// the card's serial number reads back as its identity as a real card's does.
class FatCardImage {
 public:
  FatCardImage(const std::filesystem::path& tree, const std::filesystem::path& mount_point,
               const std::string& size, const std::string& serial = "1234ABCD")
      : mount_point_(mount_point), image_(dir_.path() / "card.img") {
    if (::geteuid() != 0) {
      why_ = "mounting a card image needs root";
      return;
    }
    if (std::system("command -v mcopy >/dev/null && command -v mkfs.vfat >/dev/null") != 0) {
      why_ = "mtools (mcopy) and dosfstools are needed to make a FAT card";
      return;
    }
    const std::string img = "'" + image_.string() + "'";
    const std::string make = "truncate -s " + size + " " + img + " && mkfs.vfat -i " + serial +
                             " " + img + " >/dev/null && mcopy -s -Q -i " + img + " '" +
                             tree.string() + "'/* ::/";
    if (std::system(make.c_str()) != 0) {
      why_ = "the FAT card image could not be made";
      return;
    }
    std::filesystem::create_directories(mount_point_);
    insert();
  }
  ~FatCardImage() {
    resume_reader();  // a stopped daemon would hold the unmount
    pull();
    if (!loop_.empty()) (void)std::system(("losetup -d '" + loop_ + "' 2>/dev/null").c_str());
  }
  FatCardImage(const FatCardImage&) = delete;
  FatCardImage& operator=(const FatCardImage&) = delete;

  // Mounts the card (again) at its place; false when neither way works.
  bool insert() {
    if (mounted_) return true;
    if (reader_dead_) pull();
    const std::string at = "'" + mount_point_.string() + "'";
    const std::string kernel = "mount -o loop,ro '" + image_.string() + "' " + at + " 2>/dev/null";
    if (std::system(kernel.c_str()) == 0) return mounted_ = true;
    if (std::system("command -v fusefat >/dev/null") != 0) {
      why_ = "this kernel has no vfat and fusefat is missing";
      return false;
    }
    if (loop_.empty()) {
      const auto loop_file = dir_.path() / "loop";
      const std::string attach =
          "losetup -f -r --show '" + image_.string() + "' > '" + loop_file.string() + "'";
      if (std::system(attach.c_str()) != 0) {
        why_ = "no loop device for the card image";
        return false;
      }
      loop_ = read_file(loop_file);
      while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
      // A loop device used by an earlier test can still hold that card's
      // blocks in its cache: drop them before this card is read through it.
      (void)std::system(("blockdev --flushbufs '" + loop_ + "' 2>/dev/null").c_str());
    }
    // One request at a time: fusefat is not made for parallel readers, and
    // the copies read the card from several threads.
    const std::string fuse =
        "fusefat -s -o ro,fsname=" + loop_ + " '" + loop_ + "' " + at + " >/dev/null 2>&1";
    if (std::system(fuse.c_str()) != 0) {
      why_ = "fusefat could not mount the card image";
      return false;
    }
    daemon_pid_ = fusefat_pid();
    return mounted_ = true;
  }
  // Pulls the card out of the reader: files still open keep working, every
  // new look at the card fails.
  void pull() {
    if (mounted_ || reader_dead_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = reader_dead_ = false;
    daemon_pid_.reset();
  }

  // The reader dies while the card is in it (a USB reader yanked out): the
  // FUSE daemon serving the card is killed and its mount stays, every look
  // at the card, open files included, failing with "Transport endpoint is
  // not connected". False when the card is not served by fusefat here.
  bool kill_reader() {
    const auto pid = fusefat_pid();
    if (!mounted_ || !pid) return false;
    // Something looked at the card just before, as a desktop keeps doing:
    // the kernel then answers a stat of its root from its cache for a while.
    struct stat st {};
    (void)::stat(mount_point_.c_str(), &st);
    if (::kill(*pid, SIGKILL) != 0) return false;
    // Dead once the card's root no longer opens (the daemon may stay a
    // zombie a while); a stat may still be answered from the kernel's cache.
    for (int i = 0; i < 200; ++i) {
      const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 && errno == ENOTCONN) break;
      if (fd >= 0) ::close(fd);
      ::usleep(10'000);
    }
    mounted_ = false;
    reader_dead_ = true;
    return true;
  }
  // The reader hangs with the card in it (a failing card, a USB bridge that
  // stops without dropping off): the FUSE daemon serving the card is stopped,
  // so every read of the card waits in the kernel until resume_reader().
  // False when the card is not served by fusefat here.
  bool stop_reader() {
    // Looked up at the mount: a look through /proc takes long on a busy
    // machine, and the test stops the reader at a given moment.
    const auto pid = daemon_pid_ ? daemon_pid_ : fusefat_pid();
    if (!mounted_ || !pid) return false;
    guard_ = std::make_unique<StoppedDaemonGuard>(*pid, mount_point_, loop_);
    if (::kill(*pid, SIGSTOP) != 0) {
      guard_.reset();
      return false;
    }
    stopped_pid_ = *pid;
    return true;
  }
  void resume_reader() {
    if (stopped_pid_) ::kill(*stopped_pid_, SIGCONT);
    stopped_pid_.reset();
    guard_.reset();
  }

  // The card comes back at another mount point, as a desktop mounts a card
  // whose old mount point is still taken; the dead mount, if any, is cleared
  // first, as the desktop does when the reader goes.
  bool insert_at(const std::filesystem::path& mount_point) {
    pull();
    std::error_code ec;
    std::filesystem::remove(mount_point_, ec);
    mount_point_ = mount_point;
    std::filesystem::create_directories(mount_point_);
    return insert();
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  // The fusefat daemon of this card's mount: the process whose command line
  // ends with this loop device and mount point.
  std::optional<pid_t> fusefat_pid() const {
    if (loop_.empty()) return std::nullopt;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::vector<std::string> args;
      for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
      if (args.size() >= 3 && std::filesystem::path(args[0]).filename() == "fusefat" &&
          args[args.size() - 2] == loop_ && args.back() == mount_point_.string())
        return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
  }

  TempDir dir_;
  std::filesystem::path mount_point_, image_;
  std::optional<pid_t> stopped_pid_, daemon_pid_;
  std::unique_ptr<StoppedDaemonGuard> guard_;
  bool reader_dead_ = false;
  bool mounted_ = false;
  std::string why_;
  std::string loop_;
};

}  // namespace corvak::testing
