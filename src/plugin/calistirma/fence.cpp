/*
 * Builds what confines one plugin run: resource limits, a seccomp program and a pids cgroup.
 * PluginFence::make turns the filter into bytes in a memfd, works out the limits and tries to
 * create a PidsGroup below the cgroup this process is in. apply then copies these into the spawn
 * options, and after the start the fence can still ask whether the process limit was hit or kill
 * the group. The fence owns the filter's descriptor and the group, so it must outlive the spawn.
 * Destroying it closes the descriptor and removes the cgroup directory, which can take a few
 * seconds while processes leave.
 */
#include "plugin/calistirma/fence.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::plugin::calistirma {
namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
// Zero marks an architecture without a filter: plugin_seccomp_program then returns no bytes and
// PluginFence::make fails instead of continuing without one.
constexpr std::uint32_t kAuditArch = 0;
#endif

// Calls refused with EPERM. Each is listed only where this architecture has it.
constexpr long kRefusedCalls[] = {
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_kcmp,
#ifdef SYS_pidfd_getfd
    SYS_pidfd_getfd,
#endif
    SYS_mount,
    SYS_umount2,
    SYS_pivot_root,
    SYS_chroot,
#ifdef SYS_move_mount
    SYS_move_mount,
    SYS_open_tree,
    SYS_fsopen,
    SYS_fsconfig,
    SYS_fsmount,
    SYS_fspick,
#endif
#ifdef SYS_mount_setattr
    SYS_mount_setattr,
#endif
    SYS_unshare,
    SYS_setns,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_bpf,
    SYS_perf_event_open,
    SYS_userfaultfd,
    SYS_kexec_load,
#ifdef SYS_kexec_file_load
    SYS_kexec_file_load,
#endif
    SYS_init_module,
    SYS_finit_module,
    SYS_delete_module,
    SYS_reboot,
    SYS_swapon,
    SYS_swapoff,
    SYS_acct,
    SYS_settimeofday,
    SYS_clock_settime,
    SYS_clock_adjtime,
    SYS_adjtimex,
    SYS_sethostname,
    SYS_setdomainname,
    SYS_open_by_handle_at,
    SYS_name_to_handle_at,
    SYS_quotactl,
#ifdef SYS_quotactl_fd
    SYS_quotactl_fd,
#endif
    SYS_lookup_dcookie,
    SYS_vhangup,
    SYS_syslog,
    SYS_fanotify_init,
#ifdef SYS_io_uring_setup
    SYS_io_uring_setup,
    SYS_io_uring_enter,
    SYS_io_uring_register,
#endif
#ifdef SYS_iopl
    SYS_iopl,
#endif
#ifdef SYS_ioperm
    SYS_ioperm,
#endif
#ifdef SYS_modify_ldt
    SYS_modify_ldt,
#endif
#ifdef SYS_uselib
    SYS_uselib,
#endif
#ifdef SYS__sysctl
    SYS__sysctl,
#endif
#ifdef SYS_ustat
    SYS_ustat,
#endif
#ifdef SYS_sysfs
    SYS_sysfs,
#endif
#ifdef SYS_nfsservctl
    SYS_nfsservctl,
#endif
};

// Tested with BPF_JSET, which is true when at least one of these bits is set, so a single
// namespace flag is enough to refuse a clone.
constexpr std::uint32_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWUSER | CLONE_NEWPID |
                                          CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS |
                                          CLONE_NEWCGROUP;

// The low word of a call argument (little-endian layouts only).
constexpr std::uint32_t argument_offset(int n) {
  // Each argument takes 8 bytes and BPF loads 4 at a time. The args start at byte 16, so argument
  // 1 is read at 16 + 8 = 24.
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + n * sizeof(std::uint64_t));
}

// Builds the program with jumps to three shared ends, patched once the ends'
// places are known.
class FilterBuilder {
 public:
  // Where a true comparison goes: Refuse returns EPERM, NoSuchCall returns ENOSYS, and None leaves
  // the instruction's own jump offsets as they were given.
  enum class End { None, Refuse, NoSuchCall };
  void op(std::uint16_t code, std::uint32_t k) { code_.push_back({{code, 0, 0, k}, End::None}); }
  void raw(sock_filter f) { code_.push_back({f, End::None}); }
  // A comparison that jumps to `end` when true and goes on when false.
  void jump_to(std::uint16_t code, std::uint32_t k, End end) {
    code_.push_back({{code, 0, 0, k}, end});
  }
  // A comparison that skips `skip` instructions when false.
  void unless(std::uint16_t code, std::uint32_t k, std::uint8_t skip) {
    // The false offset counts instructions from the next one, so `skip` must equal the exact
    // length of the block that follows. Adding an instruction to such a block means raising the
    // number too.
    code_.push_back({{code, 0, skip, k}, End::None});
  }
  std::vector<sock_filter> finish() {
    // finish appends allow at index size, refuse at size + 1 and no-such-call at size + 2. These
    // sums must match the order of the three push_backs below.
    const std::size_t refuse = code_.size() + 1, no_such_call = code_.size() + 2;
    std::vector<sock_filter> out;
    for (std::size_t i = 0; i < code_.size(); ++i) {
      // Offsets are relative to the next instruction. With 10 instructions, refuse sits at 11, so
      // a jump at index 4 gets 11 - 4 - 1 = 6. The field has 8 bits, so no marked jump may lie
      // more than 255 instructions before its end; a longer call list uses up that room.
      sock_filter f = code_[i].filter;
      if (code_[i].end != End::None)
        f.jt = static_cast<std::uint8_t>((code_[i].end == End::Refuse ? refuse : no_such_call) - i -
                                         1);
      out.push_back(f);
    }
    // Code that runs off the end of the rules lands here, so a call that no rule matched is
    // allowed.
    out.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    out.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    out.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));
    return out;
  }

 private:
  struct Line {
    sock_filter filter;
    End end;
  };
  std::vector<Line> code_;
};

// Writes to a file that must already exist, as cgroup control files do; there is no O_CREAT. `why`
// is set only on failure.
bool write_text(const fs::path& file, std::string_view text, std::string& why) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    why = fill_in("{}: {}", file.string(), std::strerror(errno));
    return false;
  }
  // The text goes out in a single write because the kernel takes each write to a control file as
  // one complete command.
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!whole) why = fill_in("{}: {}", file.string(), std::strerror(errno));
  ::close(fd);
  return whole;
}

// A file that cannot be opened reads as empty text. has_word then finds nothing, limit_reached
// answers false and kill_listed counts zero.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares whole words separated by white space, so "pids" is found in "cpu pids memory" but not
// inside a longer name.
bool has_word(const std::string& text, std::string_view word) {
  std::istringstream in(text);
  std::string w;
  while (in >> w)
    if (w == word) return true;
  return false;
}

// mountinfo writes a space in a path as \040.
std::string unescape_mount_path(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // substr shortens near the end of the text, so a trailing backslash gives fewer than three
    // digits and is copied as it stands. For a\040b the digits 040 are octal for 32, a space, and
    // the scan goes on at b.
    const std::string_view digits = raw.substr(i + 1, 3);
    if (raw[i] == '\\' && digits.size() == 3 &&
        std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>(std::stoi(std::string(digits), nullptr, 8)));
      i += 3;
      continue;
    }
    out.push_back(raw[i]);
  }
  return out;
}

// Commas are put around both the list and the item so that only a complete entry matches: "pids"
// is in "cpu,pids" but not in "cpu,pids2".
bool in_list(const std::string& comma_list, std::string_view item) {
  return ("," + comma_list + ",").find(fill_in(",{},", item)) != std::string::npos;
}

// mount_point is where the hierarchy appears in the file system; mount_root is the group inside
// the hierarchy that this mount shows as its top.
struct Hierarchy {
  fs::path mount_point;
  std::string mount_root;
};

// The cgroup2 mount (`v1_controller` empty) or the v1 mount of a controller.
std::optional<Hierarchy> find_hierarchy(std::string_view v1_controller) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The number of optional fields before the " - " separator varies, so the type and options are
    // counted from the separator and not from the start of the line.
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, device, root, point, type, source, options;
    head >> id >> parent >> device >> root >> point;
    tail >> type >> source >> options;
    // A v1 mount names its controllers among the options after the source, which is why that field
    // is searched. The first matching mount wins.
    const bool wanted = v1_controller.empty() ? type == "cgroup2"
                                              : type == "cgroup" && in_list(options, v1_controller);
    if (wanted) return Hierarchy{unescape_mount_path(point), unescape_mount_path(root)};
  }
  return std::nullopt;
}

// This process's group in the unified hierarchy (`v1_controller` empty) or
// in the v1 hierarchy holding that controller.
std::optional<std::string> own_group(std::string_view v1_controller) {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    // A line has the form id:controllers:path. Splitting at the first two colons keeps a path that
    // itself contains colons whole.
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // The unified entry looks like 0::/user.slice/a, with id 0 and no controllers; a v1 entry
    // looks like 4:pids:/a.
    const bool wanted = v1_controller.empty() ? line.substr(0, first) == "0" && controllers.empty()
                                              : in_list(controllers, v1_controller);
    if (wanted) return line.substr(second + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> group_dir(const Hierarchy& h, const std::string& group) {
  // A root of "/" becomes empty so that the prefix test passes and nothing is cut from the group's
  // path.
  std::string root = h.mount_root == "/" ? std::string() : h.mount_root;
  if (!group.starts_with(root)) return std::nullopt;  // our group lies outside what is mounted
  // relative_path drops the leading slash; joining an absolute path would replace the mount point.
  // With mount root /box and group /box/a, a mount at /sys/fs/cgroup gives /sys/fs/cgroup/a.
  return h.mount_point / fs::path(group.substr(root.size())).relative_path();
}

// Groups left by an earlier process of the application that ended without
// removing them (a crash): empty once their runs are gone, so rmdir takes them.
void remove_stale_groups(const fs::path& parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    constexpr std::string_view kPrefix = "corvak-eklenti-";
    if (!name.starts_with(kPrefix)) continue;
    // For corvak-eklenti-123-4 the rest is 123-4, and the digits before the dash are the pid of
    // the process that made the group. Names that do not parse this way are left alone.
    const std::string rest = name.substr(kPrefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    pid_t owner = 0;
    try {
      owner = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    } catch (const std::exception&) {
      continue;
    }
    // Signal 0 sends nothing and just tests whether the pid exists. Only ESRCH proves the owner
    // gone; EPERM means it runs under another user. Our own pid is skipped because its groups may
    // belong to runs in progress.
    if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
      ::rmdir(entry.path().c_str());
  }
}

std::string next_group_name() {
  // The pid separates processes and the atomic counter separates runs within one, also across
  // threads. remove_stale_groups parses this form, so the two must change together.
  static std::atomic<std::uint64_t> counter{0};
  return fill_in("corvak-eklenti-{}-{}", ::getpid(), counter.fetch_add(1) + 1);
}

// The tasks (threads included) whose real user is ours: what RLIMIT_NPROC counts.
std::uint64_t tasks_of_this_user() {
  const std::string uid = std::to_string(::getuid());
  std::uint64_t tasks = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream in(entry.path() / "status");
    std::string line, real_uid;
    std::uint64_t threads = 0;
    while (std::getline(in, line)) {
      if (line.starts_with("Uid:"))
        std::istringstream(line.substr(4)) >> real_uid;
      else if (line.starts_with("Threads:"))
        std::istringstream(line.substr(8)) >> threads;
    }
    // The first number on the Uid line is the real user id. A process that ended during the scan
    // leaves real_uid empty and is not counted. Two processes with 1 and 12 threads add 13.
    if (real_uid == uid) tasks += threads;
  }
  return tasks;
}

}  // namespace

std::vector<unsigned char> plugin_seccomp_program() {
  if (kAuditArch == 0) return {};
  using B = FilterBuilder;
  B b;
  b.op(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  // Call numbers mean different things on each architecture, so this check comes before any number
  // is compared. A match jumps over the kill instruction; anything else falls into it.
  b.raw(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  b.raw(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  b.op(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  // x32 calls share the numbers with a high bit set: none is needed.
  b.jump_to(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, B::End::Refuse);
#endif
  for (long call : kRefusedCalls)
    b.jump_to(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), B::End::Refuse);
#ifdef SYS_clone3
  // clone3 takes its flags through a pointer, which a seccomp filter cannot follow, so the call
  // cannot be judged by its flags as clone is below.
  b.jump_to(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, B::End::NoSuchCall);
#endif
  // clone may make threads and processes, never namespaces.
  b.unless(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 3);
  // This load replaces the call number in the accumulator with the clone flags.
  b.op(BPF_LD | BPF_W | BPF_ABS, argument_offset(0));
  b.jump_to(BPF_JMP | BPF_JSET | BPF_K, kNamespaceFlags, B::End::Refuse);
  // The block has to return here, since the comparisons after it expect the call number and would
  // test the flags instead.
  b.op(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  // No typing into the terminal the application was started from.
  b.unless(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 3);
  // From here the accumulator holds the ioctl request, not the call number. That works because
  // this is the last block; a rule added after it would have to load the number again.
  b.op(BPF_LD | BPF_W | BPF_ABS, argument_offset(1));
  b.jump_to(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, B::End::Refuse);
  b.jump_to(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, B::End::Refuse);
  const std::vector<sock_filter> program = b.finish();
  std::vector<unsigned char> bytes(program.size() * sizeof(sock_filter));
  std::memcpy(bytes.data(), program.data(), bytes.size());
  return bytes;
}

std::expected<PidsGroup, std::string> PidsGroup::make(std::uint64_t max_pids) {
  std::vector<std::string> reasons;
  auto make_in = [&](const fs::path& parent, bool unified) -> std::optional<PidsGroup> {
    std::string why;
    if (unified) {
      // In the unified hierarchy the parent must both have the pids controller and pass it on to
      // its children. Without the second, the new group would have no pids.max. A v1 pids
      // hierarchy needs neither step.
      if (!has_word(read_text(parent / "cgroup.controllers"), "pids")) {
        reasons.push_back(fill_in("{}: pids denetleyicisi yok", parent.string()));
        return std::nullopt;
      }
      // Written only when pids is not enabled yet. The kernel can refuse this for a group that
      // holds processes itself; the reason is then kept and the v1 hierarchy is tried.
      if (!has_word(read_text(parent / "cgroup.subtree_control"), "pids") &&
          !write_text(parent / "cgroup.subtree_control", "+pids", why)) {
        reasons.push_back(why);
        return std::nullopt;
      }
    }
    remove_stale_groups(parent);
    const fs::path dir = parent / next_group_name();
    if (::mkdir(dir.c_str(), 0755) != 0) {
      reasons.push_back(fill_in("{}: {}", dir.string(), std::strerror(errno)));
      return std::nullopt;
    }
    PidsGroup group;
    // Set as soon as the directory exists, so that each failure return below removes it through
    // the destructor.
    group.dir_ = dir;
    // The limit is in place before the descriptor for joining the group is opened, so no process
    // can enter through it while the group is still unlimited.
    if (!write_text(dir / "pids.max", std::to_string(max_pids), why)) {
      reasons.push_back(why);
      return std::nullopt;  // the destructor removes the folder
    }
    group.procs_fd_ = ::open((dir / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (group.procs_fd_ < 0) {
      reasons.push_back(fill_in("{}: {}", (dir / "cgroup.procs").string(), std::strerror(errno)));
      return std::nullopt;
    }
    return group;
  };
  // Unified first, then v1. A hierarchy that is not mounted, or does not show our group, is passed
  // over without a reason, which is why `reasons` can be empty after the loop.
  for (const bool unified : {true, false}) {
    const std::string_view controller = unified ? "" : "pids";
    auto hierarchy = find_hierarchy(controller);
    auto group = own_group(controller);
    if (!hierarchy || !group) continue;
    auto parent = group_dir(*hierarchy, *group);
    if (!parent) continue;
    if (auto made = make_in(*parent, unified)) return std::move(*made);
  }
  if (reasons.empty()) reasons.push_back("pids denetleyicisi olan bir cgroup hiyerarşisi yok");
  std::string text;
  for (const auto& r : reasons) text += (text.empty() ? "" : "; ") + r;
  return std::unexpected(text);
}

// The default member values, an empty path and -1, make the remove() inside the assignment do
// nothing here.
PidsGroup::PidsGroup(PidsGroup&& other) noexcept { *this = std::move(other); }

PidsGroup& PidsGroup::operator=(PidsGroup&& other) noexcept {
  if (this != &other) {
    remove();
    // exchange leaves the source with an empty path and -1, so its destructor neither removes the
    // directory nor closes the descriptor now held here.
    dir_ = std::exchange(other.dir_, {});
    procs_fd_ = std::exchange(other.procs_fd_, -1);
  }
  return *this;
}

PidsGroup::~PidsGroup() { remove(); }

bool PidsGroup::limit_reached() const {
  // The file holds name and count pairs; "max" counts the forks refused at the limit. A missing
  // file or entry answers false.
  std::istringstream in(read_text(dir_ / "pids.events"));
  std::string key;
  std::uint64_t count = 0;
  while (in >> key >> count)
    if (key == "max") return count > 0;
  return false;
}

namespace {
// One SIGKILL to each process the group lists; how many were listed.
std::size_t kill_listed(const fs::path& dir) {
  std::istringstream pids(read_text(dir / "cgroup.procs"));
  std::size_t listed = 0;
  pid_t pid = 0;
  while (pids >> pid) {
    // Counted whether or not the kill succeeds, so a process that is still dying keeps the group
    // from passing as empty.
    ++listed;
    ::kill(pid, SIGKILL);
  }
  return listed;
}
}  // namespace

bool PidsGroup::end_all(std::chrono::milliseconds most) const {
  if (dir_.empty()) return true;
  // The unified hierarchy ends the whole group in one write, forks in flight included.
  std::string why;
  // Without this file, as in a v1 hierarchy, the loop below does the killing alone. With it, the
  // loop still waits for the processes to leave.
  if (fs::exists(dir_ / "cgroup.kill")) (void)write_text(dir_ / "cgroup.kill", "1", why);
  const auto until = std::chrono::steady_clock::now() + most;
  for (;;) {
    // The group is listed and signalled before the clock is checked, so even a limit of zero gives
    // one full pass.
    if (kill_listed(dir_) == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PidsGroup::remove() {
  if (procs_fd_ >= 0) ::close(std::exchange(procs_fd_, -1));
  if (dir_.empty()) return;
  // Emptying dir_ first makes a second call, such as the destructor's after a move, return at
  // once.
  const fs::path dir = std::exchange(dir_, {});
  // The sandbox's processes go down with its pid namespace; the last of
  // them may take a moment to leave the group.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int round = 0;; ++round) {
    // rmdir on a cgroup gives EBUSY while processes remain, and that error alone is worth another
    // try. ENOENT means the directory is already gone, which counts as done.
    if (::rmdir(dir.c_str()) == 0 || errno == ENOENT) return;
    if (errno != EBUSY || std::chrono::steady_clock::now() >= until) break;
    // After 25 waits of 20 ms, about half a second, whatever has not left by itself is killed
    // once; the loop then keeps trying until the three seconds are over.
    if (round == 25) kill_listed(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  write_log_line(kLogWarning, fill_in("eklenti cgroup'u kaldırılamadı ({}): {}", dir.string(),
                                      std::strerror(errno)));
}

std::expected<PluginFence, std::string> PluginFence::make(std::uint64_t timeout_s) {
  const std::vector<unsigned char> program = plugin_seccomp_program();
  if (program.empty())
    return std::unexpected(
        std::string("Eklenti sistem çağrısı süzgeci bu işlemci mimarisinde kurulamıyor."));
  PluginFence fence;
  // A memfd, not a pipe: bubblewrap reads it whole and the size never blocks a write.
  const int made = ::memfd_create("corvak-seccomp", MFD_CLOEXEC);
  if (made < 0)
    return std::unexpected(fill_in("Eklenti süzgeci hazırlanamadı: {}", std::strerror(errno)));
  // Kept far above the numbers the child's descriptors are moved to.
  fence.seccomp_fd_ = ::fcntl(made, F_DUPFD_CLOEXEC, 64);
  ::close(made);
  // Writing leaves the file offset at the end, and a descriptor passed to a child shares that
  // offset, so without the lseek the reader would find nothing. On failure the fence's destructor
  // closes the descriptor.
  if (fence.seccomp_fd_ < 0 ||
      ::write(fence.seccomp_fd_, program.data(), program.size()) !=
          static_cast<ssize_t>(program.size()) ||
      ::lseek(fence.seccomp_fd_, 0, SEEK_SET) != 0)
    return std::unexpected(fill_in("Eklenti süzgeci hazırlanamadı: {}", std::strerror(errno)));

  // hardware_concurrency may return 0 when the count is unknown, hence at least 1. A 60 s timeout
  // on 8 cores gives 60 * 8 + 1 = 481 s of processor time; a timeout of 0 counts as 1.
  const auto cores = std::max<std::uint64_t>(1, std::thread::hardware_concurrency());
  // No more processor time than the run's wall-clock limit could give it.
  const rlim_t cpu = static_cast<rlim_t>(std::max<std::uint64_t>(timeout_s, 1) * cores + 1);
  fence.limits_ = {{RLIMIT_AS, kPluginAddressSpaceLimit},
                   {RLIMIT_NOFILE, kPluginOpenFileLimit},
                   {RLIMIT_CPU, cpu}};

  // Failure is not fatal here: the error text is used only for root, because other users still get
  // RLIMIT_NPROC.
  auto pids = PidsGroup::make(kPluginProcessLimit);
  if (pids) fence.pids_ = std::move(*pids);
  // The count is taken once, now. With 300 tasks already running, the limit becomes 300 + 256 =
  // 556. Where a pids group exists too, both limits apply.
  if (::getuid() != 0) {
    // RLIMIT_NPROC counts every task of the user, so the run's share comes on top of those.
    fence.limits_.emplace_back(RLIMIT_NPROC,
                               static_cast<rlim_t>(tasks_of_this_user() + kPluginProcessLimit));
  } else if (!pids) {
    // The kernel never applies RLIMIT_NPROC to root: without a pids group
    // the run has no process limit, and the log says so.
    write_log_line(
        kLogWarning,
        "eklenti süreç sınırı kurulamadı (root için RLIMIT_NPROC geçmez): " + pids.error());
  }
  return fence;
}

PluginFence::PluginFence(PluginFence&& other) noexcept { *this = std::move(other); }

PluginFence& PluginFence::operator=(PluginFence&& other) noexcept {
  if (this != &other) {
    if (seccomp_fd_ >= 0) ::close(seccomp_fd_);
    limits_ = std::move(other.limits_);
    // If this fence already had a group, the assignment removes that one before taking over the
    // other's.
    pids_ = std::move(other.pids_);
    // A moved-from optional still holds a value, here a PidsGroup with an empty path. Without the
    // reset, the source would go on acting as if it had a group.
    other.pids_.reset();
    seccomp_fd_ = std::exchange(other.seccomp_fd_, -1);
  }
  return *this;
}

// The group needs no line here: pids_ is destroyed as a member and removes its own directory.
PluginFence::~PluginFence() {
  if (seccomp_fd_ >= 0) ::close(seccomp_fd_);
}

void PluginFence::end_all_processes() const {
  // Waits at most one second. A group that is not empty by then is logged, and its removal later
  // tries once more to kill what is left.
  if (pids_ && !pids_->end_all(std::chrono::seconds(1)))
    write_log_line(kLogWarning,
                   fill_in("eklenti süreçleri sonlandırılamadı ({})", pids_->dir().string()));
}

void PluginFence::apply(SpawnOptions& options) const {
  options.limits = limits_;
  // The descriptors are lent, not handed over: the fence still closes them. -1 stands for a run
  // without a pids group.
  options.cgroup_procs_fd = pids_ ? pids_->procs_fd() : -1;
  // Pairs our descriptor with the number it must have in the child, where bubblewrap reads the
  // filter.
  options.pass_fds = {{seccomp_fd_, kSandboxSeccompFd}};
}

}  // namespace corvak::plugin::calistirma
