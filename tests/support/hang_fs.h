#pragma once
// A volume that stops answering at a chosen request: corvak-test-hangfs
// serves a folder at a mount point, logs every request with the thread that
// made it, and holds every answer from its Nth counted request on, or from
// the first one of a kind and name, until released. Unlike a stopped daemon
// it keeps reading while it holds answers back, so the test still sees what
// the process under test asks for meanwhile. The volume never outlives the
// test hung: the destructor releases it, unmounts it and reaps the server,
// and the server itself lets go and unmounts once the test's process is gone
// (header-only; needs root, /dev/fuse and the server built). Hard and
// symbolic links are served; a clone (FICLONE) never reaches any FUSE server
// (the kernel answers it "not supported"), so the export's link mode is
// refused on this volume as on a share without clones.
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_daemon.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

extern char** environ;

namespace corvak::testing {

// One request as the server logged it on arrival.
struct HangFsRequest {
  std::uint64_t sequence = 0;
  std::chrono::steady_clock::time_point at;  // CLOCK_MONOTONIC, as steady_clock
  std::string kind;    // getattr, open, read, write, create, rename, flush, fsync…
  std::string name;    // the path on the volume, "/DCIM/C100.MP4"
  std::string detail;  // a rename's or link's second name, a read's "offset+size"
  pid_t thread = 0;    // the requesting thread (0: the kernel itself)
  pid_t process = 0;   // its thread group
  std::string thread_name;
  bool counted = false;  // a request of the process under test
  bool held = false;     // held back, not answered on arrival
};

class HangFs {
 public:
  struct Options {
    // FUSE mount options: "fsname=/dev/loop3", "subtype=sshfs" (a share to
    // the app), "ro".
    std::vector<std::string> mount_options;
    // This process's requests are never counted nor held, so the test can
    // look at the volume while it hangs. -1: none exempt.
    pid_t exempt = ::getpid();
  };

  static std::filesystem::path program() {
    return std::filesystem::path(CORVAK_BINARY_DIR) / "bin" / "corvak-test-hangfs";
  }

  HangFs(const std::filesystem::path& folder, const std::filesystem::path& mount_point)
      : HangFs(folder, mount_point, Options{}) {}
  HangFs(const std::filesystem::path& folder, const std::filesystem::path& mount_point,
         const Options& options)
      : mount_point_(mount_point) {
    if (::geteuid() != 0) {
      why_ = "a FUSE mount needs root here";
      return;
    }
    if (!std::filesystem::exists("/dev/fuse")) {
      why_ = "no /dev/fuse";
      return;
    }
    if (!std::filesystem::exists(program())) {
      why_ = "corvak-test-hangfs is not built (libfuse3-dev missing?)";
      return;
    }
    std::filesystem::create_directories(mount_point_);
    control_ = dir_.path() / "control";
    log_ = dir_.path() / "requests.log";
    std::vector<std::string> words = {
        program().string(), "--control", control_.string(),         "--log",
        log_.string(),      "--owner",   std::to_string(::getpid())};
    if (options.exempt > 0) words.insert(words.end(), {"--exempt", std::to_string(options.exempt)});
    std::string joined;
    for (const auto& o : options.mount_options) joined += (joined.empty() ? "" : ",") + o;
    if (!joined.empty()) words.insert(words.end(), {"-o", joined});
    words.insert(words.end(), {folder.string(), mount_point_.string()});
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Its own session: a runner that kills the test's group at its time
    // limit leaves the server to let go and unmount once the test is gone.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int spawned =
        ::posix_spawn(&server_, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      server_ = -1;
      why_ = "corvak-test-hangfs could not be started";
      return;
    }
    if (wait_mounted(server_, mount_point_, [this] { return ask("status").starts_with("ok"); })) {
      mounted_ = true;
      return;
    }
    why_ = "corvak-test-hangfs did not mount the volume";
  }

  ~HangFs() {
    release();
    if (mounted_ || server_ > 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
    if (server_ > 0) {
      (void)ask("end");
      end_daemon(server_);
    }
    std::error_code ec;
    std::filesystem::remove(mount_point_, ec);
  }
  HangFs(const HangFs&) = delete;
  HangFs& operator=(const HangFs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::filesystem::path& path() const { return mount_point_; }
  std::filesystem::path operator/(const std::string& name) const { return mount_point_ / name; }

  // Holds every answer from the Nth counted request (since the start or the
  // last reset) on; at once when that many were already counted.
  bool hang_at(long n) { return ask("hang-at " + std::to_string(n)) == "ok"; }
  // Holds every answer from the first counted request of `kind` ("*": any)
  // whose name matches `name` (a glob with *, ? or [, the name itself after
  // "=", else a part of it), made by a thread whose name matches the glob
  // `thread` when one is given. Names hold no blanks here.
  bool hang_on(const std::string& kind, const std::string& name, const std::string& thread = {}) {
    return ask("hang-on " + kind + " " + name + (thread.empty() ? "" : " " + thread)) == "ok";
  }
  bool hang_now() { return ask("hang-now") == "ok"; }
  bool release() { return mounted_ && ask("release") == "ok"; }
  // The count starts again; the log stays.
  bool reset() { return ask("reset") == "ok"; }
  // Counts only this process's requests (its threads), not every other's.
  bool count_only(pid_t process) { return ask("only " + std::to_string(process)) == "ok"; }

  long count() const { return number_after(ask("count"), "ok "); }
  // Whether answers are being held, and how many requests wait for one now.
  bool holding() const { return number_after(ask("status"), "holding=") == 1; }
  long held() const { return number_after(ask("status"), "held="); }
  // Waits until at least one request is held back; whether one was.
  bool wait_held(std::chrono::milliseconds limit) const {
    for (const auto until = std::chrono::steady_clock::now() + limit;;
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
      if (held() > 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }

  // Every request logged so far, in the order of arrival.
  std::vector<HangFsRequest> log() const {
    std::vector<HangFsRequest> requests;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const auto fields = split(line);
      if (fields.size() < 9) continue;
      HangFsRequest r;
      r.sequence = std::stoull(fields[0]);
      r.at =
          std::chrono::steady_clock::time_point(std::chrono::microseconds(std::stoll(fields[1])));
      r.kind = fields[2];
      r.name = fields[3];
      r.detail = fields[4];
      r.thread = static_cast<pid_t>(std::stol(fields[5]));
      r.process = static_cast<pid_t>(std::stol(fields[6]));
      r.thread_name = fields[7];
      r.counted = fields[8].find('c') != std::string::npos;
      r.held = fields[8].find('h') != std::string::npos;
      requests.push_back(std::move(r));
    }
    return requests;
  }
  const std::filesystem::path& log_file() const { return log_; }

 private:
  // One command, one answer line ("ok…" or "error…"); empty when the server
  // does not answer.
  std::string ask(const std::string& command) const {
    if (control_.empty()) return {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string at = control_.string();
    std::memcpy(address.sun_path, at.c_str(), std::min(at.size() + 1, sizeof address.sun_path));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string line = command + "\n";
      if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char buffer[256];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
      }
    }
    ::close(fd);
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  static long number_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
  }

  // The fields of a log line, its escapes undone.
  static std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\t') {
        fields.emplace_back();
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
      } else {
        fields.back() += line[i];
      }
    }
    return fields;
  }

  TempDir dir_;
  std::filesystem::path mount_point_, control_, log_;
  pid_t server_ = -1;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace corvak::testing
