#pragma once
// A FUSE view of a folder (`bindfs -f`) whose daemon can be stopped and
// resumed: stopped, every call on the view that reaches the daemon waits in
// the kernel, as on a NAS that dropped off the network or a hard NFS mount of
// a dead server. Made slow instead, the daemon is stopped and resumed in
// turn, so that every call answers, late. The view never outlives the test
// frozen: the destructor resumes the daemon, unmounts the view and reaps it,
// and while the daemon is stopped a StoppedDaemonGuard stands by in case the
// test dies instead (header-only; needs root, /dev/fuse and bindfs).
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_daemon.h"
#include "support/mounts.h"

extern char** environ;

namespace corvak::testing {

class FuseView {
 public:
  // `options`: FUSE mount options ("attr_timeout=0" keeps no attributes in
  // the kernel's cache, so that every look reaches the daemon).
  FuseView(const std::filesystem::path& folder, const std::filesystem::path& mount_point,
           const std::vector<std::string>& options = {})
      : mount_point_(mount_point) {
    if (::geteuid() != 0) {
      why_ = "a FUSE mount needs root here";
      return;
    }
    if (!std::filesystem::exists("/dev/fuse")) {
      why_ = "no /dev/fuse";
      return;
    }
    if (std::system("command -v bindfs >/dev/null") != 0) {
      why_ = "bindfs is missing";
      return;
    }
    std::filesystem::create_directories(mount_point_);
    const std::string from = folder.string(), at = mount_point_.string();
    std::string joined;
    for (const auto& option : options) joined += (joined.empty() ? "" : ",") + option;
    std::vector<char*> argv = {const_cast<char*>("bindfs"), const_cast<char*>("-f")};
    if (!joined.empty()) {
      argv.push_back(const_cast<char*>("-o"));
      argv.push_back(joined.data());
    }
    argv.insert(argv.end(),
                {const_cast<char*>(from.c_str()), const_cast<char*>(at.c_str()), nullptr});
    if (::posix_spawnp(&daemon_, "bindfs", nullptr, nullptr, argv.data(), environ) != 0) {
      daemon_ = -1;
      why_ = "bindfs could not be started";
      return;
    }
    if (wait_mounted(daemon_, mount_point_)) {
      mounted_ = true;
      return;
    }
    why_ = "bindfs did not mount the view";
  }

  ~FuseView() {
    resume();
    if (mounted_ || daemon_ > 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
    if (daemon_ > 0) end_daemon(daemon_);
    std::error_code ec;
    std::filesystem::remove(mount_point_, ec);
  }
  FuseView(const FuseView&) = delete;
  FuseView& operator=(const FuseView&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(const std::string& name) const { return mount_point_ / name; }

  // The daemon stops serving: every call that reaches it waits until resume().
  bool stop() {
    if (!mounted_ || daemon_ <= 0) return false;
    // Out of a slow spell first: its guard's last word is a SIGCONT.
    resume();
    guard_ = std::make_unique<StoppedDaemonGuard>(daemon_, mount_point_);
    if (::kill(daemon_, SIGSTOP) != 0) {
      guard_.reset();
      return false;
    }
    return true;
  }
  void resume() {
    if (pulse_.joinable()) {
      pulsing_.store(false);
      pulse_.join();
    }
    if (guard_ && daemon_ > 0) ::kill(daemon_, SIGCONT);
    guard_.reset();
  }

  // The daemon serves slowly until resume(): stopped for `held`, then
  // serving for `serving`, in turn. Every call answers, `held` late at most.
  bool slow_down(std::chrono::milliseconds held, std::chrono::milliseconds serving) {
    if (!mounted_ || daemon_ <= 0 || pulse_.joinable()) return false;
    guard_ = std::make_unique<StoppedDaemonGuard>(daemon_, mount_point_);
    pulsing_.store(true);
    pulse_ = std::thread([this, held, serving] {
      while (pulsing_.load()) {
        ::kill(daemon_, SIGSTOP);
        std::this_thread::sleep_for(held);
        ::kill(daemon_, SIGCONT);
        std::this_thread::sleep_for(serving);
      }
    });
    return true;
  }

 private:
  std::filesystem::path mount_point_;
  pid_t daemon_ = -1;
  std::unique_ptr<StoppedDaemonGuard> guard_;
  std::thread pulse_;
  std::atomic<bool> pulsing_{false};
  bool mounted_ = false;
  std::string why_;
};

}  // namespace corvak::testing
