#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/child_starter.h"
#include "platform/pipe_write.h"

extern char** environ;

namespace corvak {
inline namespace platform {

std::string errno_text(int e) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = ::strerror_r(e, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(e) + ")";
}

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::string ExitStatus::describe() const {
  if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    const int sig = WTERMSIG(raw);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(raw)) text += " (core dumped)";
    return text;
  }
  return "unrecognized wait status: " + std::to_string(raw);
}

namespace {

constexpr std::chrono::milliseconds kFailedStartGrace{500};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Pipes are close-on-exec so that no other child started meanwhile inherits
// an end and keeps a reader from ever seeing the end of the stream.
bool make_pipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0; }

// A start from this process (where no starter serves): forked, not spawned,
// so that the wait for its exec has a bound, as the starter's has: an exec
// that has not come back within moments (its program on a volume that hangs,
// or a file of ours there whose close at exec waits) counts as started, and
// the child is ours to kill and reap. Between fork and exec only
// async-signal-safe calls; a failure before exec comes back as its errno
// over a close-on-exec pipe.
// The answer is the starter's: the pid, and the errno of a failure with the
// pid of a child that failed before its exec (or -1).
StarterAnswer fork_and_exec(const std::string& program, char* const* argv,
                            const SpawnOptions& options, const int in[2], const int out[2],
                            const int err[2]) {
  int report[2] = {-1, -1};
  if (!make_pipe(report)) return StarterAnswer{-1, errno};
  std::vector<int> keep;
  for (const auto& pass : options.pass_fds) keep.push_back(pass.second);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    close_fd(report[0]);
    close_fd(report[1]);
    return StarterAnswer{-1, e};
  }
  if (pid == 0) {
    auto fail = [&](int e) {
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    };
    sigset_t none;
    sigemptyset(&none);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.own_process_group && ::setpgid(0, 0) != 0) fail(errno);
    // First, before any descriptor is moved onto the group file's number.
    if (options.cgroup_procs_fd >= 0 && ::write(options.cgroup_procs_fd, "0\n", 2) != 2)
      fail(errno);
    auto wire = [&](Stdio how, int target, int pipe_end, int null_flags) {
      int fd = -1;
      if (how == Stdio::Pipe)
        fd = pipe_end;
      else if (how == Stdio::Null && (fd = ::open("/dev/null", null_flags)) < 0)
        fail(errno);
      if (fd >= 0 && ::dup2(fd, target) < 0) fail(errno);
    };
    wire(options.in, 0, in[0], O_RDONLY);
    wire(options.out, 1, out[1], O_WRONLY);
    wire(options.err, 2, err[1], O_WRONLY);
    for (const auto& [ours, theirs] : options.pass_fds) {
      if (ours == theirs) {
        const int flags = ::fcntl(ours, F_GETFD);
        if (flags < 0 || ::fcntl(ours, F_SETFD, flags & ~FD_CLOEXEC) < 0) fail(errno);
      } else if (::dup2(ours, theirs) < 0) {
        fail(errno);
      }
    }
    for (const auto& [resource, value] : options.limits) {
      const rlimit limit{value, value};
      if (::setrlimit(resource, &limit) != 0) fail(errno);
    }
    keep_only_at_exec(keep);
    ::execve(program.c_str(), argv, environ);
    fail(errno);
  }
  close_fd(report[1]);
  const int e = exec_failure_reported(report[0]);
  close_fd(report[0]);
  return StarterAnswer{pid, e};
}

// The start through the starter process, where one serves: the child's
// standard streams are the pipe ends, our own streams or the null device.
std::optional<StarterAnswer> start_through_starter(const SpawnOptions& options,
                                                   const Command& command,
                                                   std::span<char* const> argv, const int in[2],
                                                   const int out[2], const int err[2]) {
  StarterRequest request;
  request.program = &command.program;
  request.argv = argv;
  std::size_t env_count = 0;
  while (environ != nullptr && environ[env_count] != nullptr) ++env_count;
  request.envp = std::span<char* const>(environ, env_count + 1);
  const auto stream = [](Stdio how, int pipe_end, int own) {
    if (how == Stdio::Pipe) return pipe_end;
    // A stream of ours that is closed reaches the child as the null device.
    return how == Stdio::Inherit && ::fcntl(own, F_GETFD) >= 0 ? own : -1;
  };
  request.stdio[0] = stream(options.in, in[0], 0);
  request.stdio[1] = stream(options.out, out[1], 1);
  request.stdio[2] = stream(options.err, err[1], 2);
  request.own_process_group = options.own_process_group;
  request.cgroup_procs_fd = options.cgroup_procs_fd;
  request.limits = options.limits;
  request.pass_fds = options.pass_fds;
  return start_through_starter(request);
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const Command& command,
                                                             const SpawnOptions& options) {
  if (command.program.empty() || command.program.front() != '/') {
    return std::unexpected("program is not an absolute path: " + command.program);
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((options.in == Stdio::Pipe && !make_pipe(in)) ||
      (options.out == Stdio::Pipe && !make_pipe(out)) ||
      (options.err == Stdio::Pipe && !make_pipe(err))) {
    const int e = errno;
    close_all();
    return std::unexpected(errno_text(e));
  }

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  auto started = [&](pid_t pid) {
    ChildProcess child;
    child.pid_ = pid;
    child.group_leader_ = options.own_process_group;
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    child.in_fd_ = std::exchange(in[1], -1);
    child.out_fd_ = std::exchange(out[0], -1);
    child.err_fd_ = std::exchange(err[0], -1);
    return child;
  };
  const auto through = start_through_starter(options, command, argv, in, out, err);
  const StarterAnswer answer =
      through ? *through : fork_and_exec(command.program, argv.data(), options, in, out, err);
  if (answer.error == 0) return started(answer.pid);
  if (answer.pid > 0) {
    // It failed before its exec and ends now, unless it was forked here and
    // its exit closes a file of ours on a volume that stopped answering:
    // that close waits in the kernel, so the wait for it is short and a
    // watchdog reaps it later.
    ChildProcess failed;
    failed.pid_ = answer.pid;
    (void)kill_and_reap(failed, kFailedStartGrace);
  }
  close_all();
  return std::unexpected(errno_text(answer.error));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_pipes();
    pid_ = std::exchange(other.pid_, -1);
    group_leader_ = std::exchange(other.group_leader_, false);
    in_fd_ = std::exchange(other.in_fd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { close_pipes(); }

std::expected<std::optional<ExitStatus>, int> ChildProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno);
  if (r == 0) return std::optional<ExitStatus>{};
  status_ = ExitStatus{raw};
  return status_;
}

std::expected<bool, int> ChildProcess::has_ended() {
  if (status_) return true;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno);
  return info.si_pid == pid_;
}

std::expected<bool, int> ChildProcess::has_ended_within(std::chrono::milliseconds most) {
  if (status_) return true;
  if (most <= std::chrono::milliseconds(0)) return has_ended();
  // A pidfd becomes readable when the process ends; where the kernel has
  // none, the wait is a plain nap.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd < 0) {
    std::this_thread::sleep_for(most);
    return has_ended();
  }
  const auto until = std::chrono::steady_clock::now() + most;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pidfd);
  return has_ended();
}

std::expected<ExitStatus, int> ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno);
  status_ = ExitStatus{raw};
  return *status_;
}

void ChildProcess::kill() {
  if (!status_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

void ChildProcess::kill_group() {
  // An unreaped leader, even a zombie, keeps the group id from being reused.
  if (!status_ && group_leader_ && pid_ > 0) ::kill(-pid_, SIGKILL);
}

void ChildProcess::reap_group_leftovers() {
  if (!group_leader_ || pid_ <= 0) return;
  // Only processes that are our children can be waited for; others of the
  // group were handed to their reaper, which reaps them.
  for (;;) {
    const pid_t r = ::waitpid(-pid_, nullptr, 0);
    if (r > 0 || (r < 0 && errno == EINTR)) continue;
    break;
  }
}

void ChildProcess::close_stdin() { close_fd(in_fd_); }
int ChildProcess::release_stdin() { return std::exchange(in_fd_, -1); }
int ChildProcess::release_stdout() { return std::exchange(out_fd_, -1); }
int ChildProcess::release_stderr() { return std::exchange(err_fd_, -1); }

void ChildProcess::close_pipes() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

namespace {
// Runs the writes with SIGPIPE blocked on this thread; a pending one raised by
// our own write is taken away before the mask is restored.
template <typename Body>
auto without_sigpipe(Body body) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending_before;
  sigpending(&pending_before);
  const bool was_pending = sigismember(&pending_before, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  int failure = 0;
  auto result = body(failure);
  // A write cut short by the reader's end returns the bytes it took and
  // still raises SIGPIPE, so the pending set decides, not the error.
  sigset_t pending_after;
  sigpending(&pending_after);
  if (!was_pending && sigismember(&pending_after, SIGPIPE)) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}
}  // namespace

std::expected<void, int> write_all_to_pipe(int fd, std::string_view bytes) {
  return without_sigpipe([&](int& failure) -> std::expected<void, int> {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        return std::unexpected(failure);
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  });
}

std::expected<std::size_t, int> write_some_to_pipe(int fd, std::string_view bytes) {
  return without_sigpipe([&](int& failure) -> std::expected<std::size_t, int> {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      failure = errno;
      return std::unexpected(failure);
    }
    return static_cast<std::size_t>(n);
  });
}

std::expected<std::string, int> read_to_end(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return out;
    const size_t room = limit - std::min(limit, out.size());
    out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
}

std::expected<CapturedRun, std::string> run_and_capture(const Command& command,
                                                        std::optional<std::string_view> input) {
  SpawnOptions options;
  options.in = input ? Stdio::Pipe : Stdio::Null;
  options.out = Stdio::Pipe;
  auto child = ChildProcess::spawn(command, options);
  if (!child) return std::unexpected(child.error());

  // The input goes in on its own thread so a child that answers before it
  // has read everything cannot block us both.
  std::expected<void, int> written;
  std::thread writer;
  if (input) {
    const int fd = child->release_stdin();
    auto feed = [&written, fd, data = *input] {
      written = write_all_to_pipe(fd, data);
      ::close(fd);  // the end of input tells the child the body is complete
    };
    try {
      writer = std::thread(feed);
    } catch (const std::system_error&) {
      feed();
    }
  }
  auto out = read_to_end(child->stdout_fd());
  if (writer.joinable()) writer.join();
  child->close_pipes();
  auto status = child->wait();
  if (!written) return std::unexpected(errno_text(written.error()));
  if (!out) return std::unexpected(errno_text(out.error()));
  if (!status) return std::unexpected(errno_text(status.error()));
  return CapturedRun{*status, std::move(*out)};
}

void spawn_process_watchdog(ChildProcess child) {
  try {
    std::thread([child = std::move(child)]() mutable {
      pthread_setname_np(pthread_self(), "surec-bekcisi");
      (void)child.wait();
      child.close_pipes();
    }).detach();
  } catch (const std::system_error&) {
    // Not watched any more; the child is dropped as it is.
  }
}

std::optional<ExitStatus> kill_and_reap(ChildProcess& child, std::chrono::milliseconds grace) {
  if (child.pid() <= 0) return std::nullopt;
  if (child.reaped()) return child.status();
  child.kill();
  const auto ended = child.has_ended_within(grace);
  if (ended && !*ended) {
    spawn_process_watchdog(std::move(child));
    return std::nullopt;
  }
  auto status = child.wait();
  if (!status) return std::nullopt;
  return *status;
}

}  // namespace platform
}  // namespace corvak
