/*
 * Unmounts a removable volume on request and, when that is refused, names the process in the way.
 * eject_volume takes the mutation flag, reduces the given path to a mounted volume root, counts
 * itself as a user job and runs the transcription stopper before it describes the mount and picks
 * udisksctl, fusermount3 or umount. A refusal travels as text: holders found under /proc are
 * appended as "PID n (program)" lines, and parse_busy_holder reads the first one back. If that
 * process is our own child it gets SIGTERM and the unmount runs a second and last time. The
 * registered stopper is kept between calls behind its own mutex.
 */
#include "iceaktar/volume_eject.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/app_state.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;

namespace {

// Unmounting a dead device can hang in the kernel; the user gets an answer.
constexpr std::uint64_t kUnmountLimitSeconds = 120;
// A probe that runs into this limit is no error: run_unmount then takes fusermount3 or umount
// instead.
constexpr std::uint64_t kUdisksProbeSeconds = 10;
// How long a stopped child may take to end before the second attempt, which runs even if this time
// passes.
constexpr int kStopWaitMs = 500;

std::mutex g_stopper_mutex;
std::function<void()> g_transcription_stopper;

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// An installed udisksctl is not enough, since it needs its daemon: the status command must also
// succeed.
bool udisks_answers() {
  const std::string udisksctl = system_program_path("udisksctl");
  if (::access(udisksctl.c_str(), X_OK) != 0) return false;
  auto out = run_limited_command("udisksctl", Command{udisksctl, {"status"}}, kUdisksProbeSeconds);
  return out && out->success;
}

// The network flag can be set without a mount table entry, from a parent's type; the fuse flag
// needs the entry.
struct Unmount {
  bool network = false;
  bool fuse = false;
  std::optional<MountEntry> mount;
};

Unmount describe_mount(const fs::path& point) {
  Unmount u;
  for (const auto& m : read_mounts())
    if (m.mount_point == point) u.mount = m;  // the last one is on top
  // The volume's type, by its mount table entry: a look at the volume itself
  // would wait as long as a card that hangs (the one the user most wants
  // out). Without an entry its parents answer.
  std::optional<std::string> type;
  if (u.mount) type = file_system_type_name(*u.mount);
  // For /media/a/CARD this asks /media/a, then /media, then / until one names a type. It stops at
  // the root, whose parent is itself.
  for (fs::path p = point; !type && p.has_parent_path() && p.parent_path() != p;) {
    p = p.parent_path();
    type = file_system_type_name(p);
  }
  u.network = type && is_network_type(*type);
  // The prefix also covers subtypes such as "fuse.sshfs".
  u.fuse = u.mount && u.mount->fs_type.starts_with("fuse");
  return u;
}

// No success means that the program ran and refused or took too long, with the reason in err. A
// program that could not be started is the error side of run_one instead.
struct Attempt {
  bool success = false;
  std::string err;
};

std::expected<Attempt, std::string> run_one(const Command& command) {
  auto out = run_limited_command(fs::path(command.program).filename().string(), command,
                                 kUnmountLimitSeconds);
  if (!out) {
    // Kept as a failed attempt, not an error, so run_unmount still looks for holders and the
    // caller can still retry.
    if (out.error() == RunFailure::TimedOut)
      return Attempt{false, command.program + ": süre aşıldı"};
    return std::unexpected(fill_in("{} başlatılamadı", command.program));
  }
  return Attempt{out->success, utf8_lossy(out->err)};
}

// Unmounts (and, for a local disk under udisks, powers off) the volume. A
// busy refusal gets the holders appended, as Linux names none itself.
std::expected<Attempt, std::string> run_unmount(const fs::path& point, const Unmount& how) {
  const std::string target = point.string();
  std::expected<Attempt, std::string> result;
  // udisks is given a device, so a source such as "server:/export" goes to umount. The probe
  // stands last because it runs a command, which the cheaper tests can spare.
  if (how.mount && how.mount->source.starts_with("/dev/") && !how.fuse && udisks_answers()) {
    const std::string udisksctl = system_program_path("udisksctl");
    result = run_one(Command{udisksctl, {"unmount", "-b", how.mount->source}});
    if (result && result->success && !how.network) {
      // Powering off a loop device or a fixed disk is refused; the unmount counts.
      (void)run_one(Command{udisksctl, {"power-off", "-b", how.mount->source}});
    }
  } else if (how.fuse) {
    result = run_one(Command{system_program_path("fusermount3"), {"-u", target}});
  } else {
    result = run_one(Command{system_program_path("umount"), {target}});
  }
  if (result && !result->success) {
    // Done for timeouts too. The program's own text stays first and the holders follow on lines of
    // their own, in the form parse_busy_holder reads.
    const std::string holders = volume_holders_text(point);
    if (!holders.empty()) result->err = trimmed(result->err) + "\n" + holders;
  }
  return result;
}

// Gives the volume's root, not the path passed in: a file deep inside /media/a/CARD ejects
// /media/a/CARD. Relative paths, and roots that are not in the list of mounted volumes, give
// nothing, so an ordinary folder never reaches the unmount programs.
std::optional<fs::path> accepted_mount_point(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const auto root = volumes_root_of_path(path);
  if (!root) return std::nullopt;
  const auto mounted = list_mounted_volumes();
  if (std::find(mounted.begin(), mounted.end(), root->lexically_normal()) == mounted.end())
    return std::nullopt;
  return root->lexically_normal();
}

// The added slash keeps a neighbour out: "/media/a/CARD2/x" is not under "/media/a/CARD".
bool under(const std::string& link, const std::string& point) {
  return link == point || link.starts_with(point + "/");
}

// Looks at the working folder and root, then the open descriptors, then the mappings, and stops at
// the first hit. A link that cannot be read, as with another user's process, counts as not
// holding.
bool holds_volume(const fs::path& proc, const std::string& point) {
  std::error_code ec;
  for (const char* link : {"cwd", "root"}) {
    const auto target = fs::read_symlink(proc / link, ec);
    if (!ec && under(target.string(), point)) return true;
  }
  for (fs::directory_iterator it(proc / "fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    const auto target = fs::read_symlink(it->path(), link_ec);
    if (!link_ec && under(target.string(), point)) return true;
  }
  std::ifstream maps(proc / "maps");
  for (std::string line; std::getline(maps, line);) {
    // The path ends a maps line after blanks, so the text from the first " /" is the path.
    // Anonymous mappings have none and are passed over.
    const auto slash = line.find(" /");
    if (slash != std::string::npos && under(line.substr(slash + 1), point)) return true;
  }
  return false;
}

// A signal through a process descriptor cannot reach a process that took
// over the number after ours ended.
bool stop_by_pidfd(pid_t pid) {
  // Fails if the process is already gone or the kernel lacks the call; no signal by plain number
  // is tried then.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  const bool sent = ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0;
  if (sent) {
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, kStopWaitMs);  // readable once the process has ended
  }
  ::close(fd);
  return sent;
}

}  // namespace

// "PID 812 (/usr/bin/vlc)" gives 812 and "vlc". With several holders in the text the first is the
// one reported.
std::optional<BusyHolder> parse_busy_holder(const std::string& text) {
  const auto at = text.find("PID ");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t digits = at + 4;
  std::size_t end = digits;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == digits) return std::nullopt;
  std::int32_t pid = 0;
  // A number too large for 32 bits fails here and gives no holder, not a wrong one.
  const auto [ptr, ec] = std::from_chars(text.data() + digits, text.data() + end, pid);
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  std::string program;
  const auto open = text.find('(', digits);
  if (open != std::string::npos) {
    const auto close = text.find(')', open + 1);
    if (close != std::string::npos) program = text.substr(open + 1, close - open - 1);
  }
  if (const auto slash = program.rfind('/'); slash != std::string::npos)
    program = program.substr(slash + 1);
  program = trimmed(program);
  // volume_holders_text writes "PID 812 ()" when the exe link cannot be read; the number then
  // stands in for the name.
  if (program.empty()) return BusyHolder{pid, "PID " + std::to_string(pid)};
  if (program.find("WebKit") != std::string::npos) return BusyHolder{pid, "Corvak"};
  return BusyHolder{pid, program};
}

// In "812 (my app) S 640 ..." the text after the last ")" starts with the state S and the parent
// 640. Grandchildren do not match, and a process that has ended gives false.
bool is_own_child(pid_t pid) {
  if (pid < 1) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may itself hold blanks and ")".
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return false;
  return ppid == ::getpid();
}

// The mount point is normalised because it is compared as plain text with the link targets. Names
// in /proc made of digits alone are the processes.
std::string volume_holders_text(const fs::path& mount_point) {
  const std::string point = mount_point.lexically_normal().string();
  std::string out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    if (!holds_volume(it->path(), point)) continue;
    std::error_code exe_ec;
    const auto exe = fs::read_symlink(it->path() / "exe", exe_ec);
    out += "PID " + name + " (" + (exe_ec ? std::string() : exe.string()) + ")\n";
  }
  return out;
}

void set_transcription_stopper(std::function<void()> stop) {
  std::lock_guard lock(g_stopper_mutex);
  g_transcription_stopper = std::move(stop);
}

std::expected<std::string, std::string> eject_volume(app::AppState& state,
                                                     const std::string& path) {
  // Taken before anything is stopped or unmounted, so a call that finds the flag in use changes
  // nothing.
  auto owned = app::FlagHold::try_take(state.mutation_running);
  if (!owned) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  const auto point = accepted_mount_point(path);
  if (!point) return std::unexpected(error_key_message("error.backend.volume_not_removable"));

  // The background analysis waits while a user job runs; so it holds no file here.
  app::CountedScope hold(state.user_jobs_running);
  {
    // Copied under the lock but called outside it, so a slow stopper does not block
    // set_transcription_stopper, and one that registers another does not deadlock.
    std::function<void()> stop;
    {
      std::lock_guard lock(g_stopper_mutex);
      stop = g_transcription_stopper;
    }
    if (stop) stop();
  }
  const Unmount how = describe_mount(*point);
  auto attempt = run_unmount(*point, how);
  if (!attempt) return std::unexpected(attempt.error());
  if (!attempt->success) {
    // Another program is never signalled, just named to the user. The second attempt runs whether
    // or not the signal could be sent.
    if (const auto holder = parse_busy_holder(attempt->err); holder && is_own_child(holder->pid)) {
      write_log_line(kLogWarning,
                     fill_in("disk çıkarılırken kendi sürecimiz durduruluyor: {}", holder->pid));
      (void)stop_by_pidfd(holder->pid);
      attempt = run_unmount(*point, how);
      if (!attempt) return std::unexpected(attempt.error());
    }
  }
  if (!attempt->success) {
    // The full refusal goes to the log, while the user gets the busy message if a holder can be
    // read from it and the general one otherwise.
    const std::string refusal = trimmed(attempt->err);
    if (!refusal.empty()) write_log_line(kLogWarning, fill_in("disk çıkarılamadı: {}", refusal));
    if (const auto holder = parse_busy_holder(refusal))
      return std::unexpected(
          error_key_message("error.backend.volume_eject_busy", {{"program", holder->program}}));
    return std::unexpected(error_key_message("error.backend.volume_eject_failed"));
  }
  return utf8_lossy(point->filename().native());
}

}  // namespace corvak::iceaktar
