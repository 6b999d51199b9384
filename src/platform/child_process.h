#pragma once
// Starting and reaping child processes: the one place where fork, exec,
// waitpid and the pipe file descriptors are handled. Programs are started by
// absolute path only, so no search path or working folder decides which
// program runs.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvak {
inline namespace platform {

// A program and its arguments, ready for more arguments.
struct Command {
  std::string program;
  std::vector<std::string> args;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  bool operator==(const Command&) const = default;
};

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // The child leads a process group of its own, so it and whatever it starts
  // can be stopped together.
  bool own_process_group = false;
  // Set by the child on itself before exec (soft and hard alike), so they
  // hold from the program's first instruction.
  std::vector<std::pair<int, rlim_t>> limits{};
  // An open cgroup.procs file the child writes itself into before exec, so
  // every process it starts is counted there from the first fork.
  int cgroup_procs_fd = -1;
  // Descriptors handed to the child under another number ({ours, its}).
  std::vector<std::pair<int, int>> pass_fds{};
};

// How a child ended, as the wait status word reports it.
struct ExitStatus {
  int raw = 0;
  bool success() const;
  std::optional<int> code() const;
  std::optional<int> signal() const;
  // "exit status: 22", "signal: 11 (SIGSEGV)" (with " (core dumped)" when so).
  std::string describe() const;
};

// A started child. Not copyable; moving hands over the pid and the pipe ends.
// Dropping it closes the pipe ends and neither kills nor waits: a child that
// must be reaped is waited for by its owner (or handed to a watchdog).
class ChildProcess {
 public:
  // Refuses a program that is not an absolute path; otherwise the text is the
  // system's description of why the start failed.
  static std::expected<ChildProcess, std::string> spawn(const Command& command,
                                                        const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }
  std::optional<ExitStatus> status() const { return status_; }

  // Non-blocking: the status once the child has ended (and reaps it), nothing
  // while it runs, the errno when the query itself fails.
  std::expected<std::optional<ExitStatus>, int> try_wait();
  // Non-blocking, leaves an ended child unreaped so its pid (and its process
  // group id) stay reserved until `wait`.
  std::expected<bool, int> has_ended();
  // The same after waiting up to `most` for the end; it returns as soon as
  // the child ends, so a caller that polls with it loses no time to its naps.
  std::expected<bool, int> has_ended_within(std::chrono::milliseconds most);
  // Blocks until the child ends; retries on EINTR.
  std::expected<ExitStatus, int> wait();
  // SIGKILL to the child, unless it was already reaped.
  void kill();
  // SIGKILL to the child's whole process group (only for own_process_group
  // children that are not reaped yet, since a reaped leader's id may be reused).
  void kill_group();
  // After the leader was reaped: reaps any member of its old group that has
  // become our child (when this process is a subreaper). Never blocks on
  // processes that are not our children.
  void reap_group_leftovers();

  // Pipe ends; -1 when not piped or already closed.
  int stdin_fd() const { return in_fd_; }
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  void close_stdin();
  // Takes a pipe end away from the child object: the caller closes it.
  int release_stdin();
  int release_stdout();
  int release_stderr();
  void close_pipes();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  bool group_leader_ = false;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<ExitStatus> status_;
};

// Writes all bytes to a pipe. A reader that went away is an error (EPIPE),
// never a SIGPIPE that would end the application.
std::expected<void, int> write_all_to_pipe(int fd, std::string_view bytes);

// Reads a descriptor to its end; at most `limit` bytes are kept (reading goes
// on and drops the rest). Returns the errno of a failed read.
std::expected<std::string, int> read_to_end(int fd,
                                            std::size_t limit = static_cast<std::size_t>(-1));

struct CapturedRun {
  ExitStatus status;
  std::string out;
};
// Starts the command with stdin from `input` (or the null device when absent),
// stdout captured, stderr to the null device, and waits for it. For short
// system tools that end by themselves; failures are the system's words.
std::expected<CapturedRun, std::string> run_and_capture(const Command& command,
                                                        std::optional<std::string_view> input = {});

// The system's description of an errno value.
std::string errno_text(int e);

// A thread "surec-bekcisi" that waits for the child and reaps it. When no
// thread can be started the child is dropped unwatched.
void spawn_process_watchdog(ChildProcess child);

// Kills the child and reaps it. One still there after `grace` waits in the
// kernel (its last close on a volume that stopped answering: not even
// SIGKILL ends that wait); it goes to a watchdog, so the caller never waits
// on it. The status when it was reaped here.
inline constexpr std::chrono::milliseconds kKilledChildGrace{2000};
std::optional<ExitStatus> kill_and_reap(ChildProcess& child,
                                        std::chrono::milliseconds grace = kKilledChildGrace);

}  // namespace platform
}  // namespace corvak
