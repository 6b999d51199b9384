#include "platform/starter_side.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/child_starter.h"

namespace corvak {
inline namespace platform {
namespace starter_side {
namespace {

// Fixed buffers and async-signal-safe calls only: these processes are forked
// from one whose other threads may have held the allocator's lock.
alignas(8) char g_message[kMaxMessage];
char* g_strings[kMaxStrings + 2];
alignas(cmsghdr) char g_control[CMSG_SPACE(sizeof(int) * kMaxFds)];

[[noreturn]] void child_body(const Wire& w, const int* fds, int nfds, const std::int32_t* targets,
                             const WireLimit* limits, char* program, char** argv, char** envp,
                             int report) {
  auto fail = [report](int e) {
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  };
  // Default handlers and no blocked signal: the starter's own, set once.
  if (w.own_group && ::setpgid(0, 0) != 0) fail(errno);
  // Every received descriptor first goes above every number it is put at, so
  // putting one in place never closes another still to be moved.
  int high = 3;
  for (std::uint32_t i = 0; i < w.n_pass; ++i) high = std::max(high, targets[i] + 1);
  int moved[kMaxFds];
  for (int i = 0; i < nfds; ++i) {
    moved[i] = ::fcntl(fds[i], F_DUPFD_CLOEXEC, high);
    if (moved[i] < 0) fail(errno);
  }
  int at = 0;
  int stdio[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i)
    if (w.stdio_mask & (1u << i)) stdio[i] = moved[at++];
  const int cgroup = w.has_cgroup ? moved[at++] : -1;
  if (cgroup >= 0 && ::write(cgroup, "0\n", 2) != 2) fail(errno);
  for (int i = 0; i < 3; ++i)
    if (stdio[i] >= 0 && ::dup2(stdio[i], i) < 0) fail(errno);
  for (std::uint32_t i = 0; i < w.n_pass; ++i)
    if (::dup2(moved[at + static_cast<int>(i)], targets[i]) < 0) fail(errno);
  keep_only_at_exec(std::span<const std::int32_t>(targets, w.n_pass));
  for (std::uint32_t i = 0; i < w.n_limits; ++i) {
    const rlimit limit{limits[i].value, limits[i].value};
    if (::setrlimit(limits[i].resource, &limit) != 0) fail(errno);
  }
  ::execve(program, argv, envp);
  fail(errno);
  ::_exit(127);
}

void answer(int sock, pid_t pid, int error) {
  const WireAnswer a{static_cast<std::int32_t>(pid), error};
  (void)!::send(sock, &a, sizeof a, MSG_NOSIGNAL);
}

// One request: its child started (or not), the answer sent.
void serve_one(int sock, ssize_t got, msghdr& msg) {
  int fds[kMaxFds];
  int nfds = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const int n = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    for (int i = 0; i < n && nfds < static_cast<int>(kMaxFds); ++i)
      std::memcpy(&fds[nfds++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
  }
  auto close_fds = [&] {
    for (int i = 0; i < nfds; ++i) ::close(fds[i]);
  };
  Wire w;
  if (static_cast<std::size_t>(got) < sizeof w || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
    close_fds();
    return answer(sock, -1, E2BIG);
  }
  std::memcpy(&w, g_message, sizeof w);
  const int wanted =
      __builtin_popcount(w.stdio_mask & 7u) + (w.has_cgroup ? 1 : 0) + static_cast<int>(w.n_pass);
  const std::size_t fixed =
      sizeof w + w.n_pass * sizeof(std::int32_t) + w.n_limits * sizeof(WireLimit);
  if (w.magic != kMagic || w.n_pass > kMaxPass || w.n_limits > kMaxLimits || wanted != nfds ||
      w.n_args + w.n_env + 2 > kMaxStrings + 2 || w.n_args == 0 ||
      fixed + w.text_bytes != static_cast<std::size_t>(got)) {
    close_fds();
    return answer(sock, -1, EINVAL);
  }
  std::int32_t targets[kMaxPass];
  std::memcpy(targets, g_message + sizeof w, w.n_pass * sizeof(std::int32_t));
  WireLimit limits[kMaxLimits];
  std::memcpy(limits, g_message + sizeof w + w.n_pass * sizeof(std::int32_t),
              w.n_limits * sizeof(WireLimit));
  // The text: the program, then argv's and envp's strings, each ended by NUL.
  char* text = g_message + fixed;
  char* const end = text + w.text_bytes;
  const std::size_t strings = 1 + w.n_args + w.n_env;
  char* found[3] = {nullptr, nullptr, nullptr};
  std::size_t index = 0;
  for (char* p = text; index < strings; ++index) {
    char* nul = p < end
                    ? static_cast<char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)))
                    : nullptr;
    if (nul == nullptr) {
      close_fds();
      return answer(sock, -1, EINVAL);
    }
    if (index == 0) {
      found[0] = p;
    } else if (index <= w.n_args) {
      g_strings[index - 1] = p;
    } else {
      g_strings[index] = p;  // after argv's nullptr
    }
    p = nul + 1;
  }
  g_strings[w.n_args] = nullptr;
  g_strings[w.n_args + 1 + w.n_env] = nullptr;
  char* program = found[0];
  char** argv = g_strings;
  char** envp = g_strings + w.n_args + 1;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    close_fds();
    return answer(sock, -1, e);
  }
  // The child's parent is ours: the application waits for it and kills it.
  const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::close(report[0]);
    child_body(w, fds, nfds, targets, limits, program, argv, envp, report[1]);
  }
  const int clone_error = pid < 0 ? errno : 0;
  ::close(report[1]);
  close_fds();
  if (pid < 0) {
    ::close(report[0]);
    return answer(sock, -1, clone_error);
  }
  // The child reports a failure before its program or closes the pipe at
  // exec. An exec that has not come back within moments (its program on a
  // volume that hangs) counts as started, so that no other start waits
  // behind it; the child is ours to kill and reap like any other.
  const int e = exec_failure_reported(report[0]);
  ::close(report[0]);
  answer(sock, static_cast<pid_t>(pid), e);
}

// The start of the starter's and the spare's lives: nothing of the
// application stays open, only `sock` at descriptor 3.
void hold_nothing_but(int sock, pid_t parent, const char* name) {
  // Ends with the application (the main thread's end is enough: a thread of
  // it left waiting in the kernel must not keep us).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  ::prctl(PR_SET_NAME, name);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The application's descriptors are its own, and the standard streams a
  // child inherits come with each request. Our end stays close-on-exec
  // (dup2 would clear it): a child holding it could read our requests and
  // forge our answers, and would keep the socket open after we end, so the
  // application would wait for an answer for good.
  if (sock != 3 && ::dup3(sock, 3, O_CLOEXEC) < 0) ::_exit(1);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  const int null = ::open("/dev/null", O_RDWR);
  for (int i = 0; i < 3 && null >= 0; ++i) ::dup2(null, i);
  if (null > 3) ::close(null);
}

// The next request on our socket: its bytes in `data`, its descriptors in
// g_control. The application's end closed (or the socket failing) ends us.
ssize_t next_request(void* data, std::size_t size, msghdr& msg, iovec& io) {
  for (;;) {
    io = iovec{data, size};
    msg = msghdr{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = g_control;
    msg.msg_controllen = sizeof g_control;
    const ssize_t got = ::recvmsg(3, &msg, MSG_CMSG_CLOEXEC);
    if (got > 0) return got;
    if (got < 0 && errno == EINTR) continue;
    ::_exit(0);
  }
}

[[noreturn]] void serve(int sock, pid_t parent) {
  hold_nothing_but(sock, parent, "surec-baslatici");
  for (;;) {
    iovec io;
    msghdr msg;
    const ssize_t got = next_request(g_message, sizeof g_message, msg, io);
    serve_one(3, got, msg);
  }
}

}  // namespace

// The spare, forked first, only starts starters (the first one too): each
// request hands it the starter's end of a new socket. It holds nothing of
// the application, so a starter comes from it whatever the application
// holds open by then (a file on a card that hangs, whose close in a child of
// ours would wait). Each starter is the application's child, as the first.
[[noreturn]] void stand_by(int sock, pid_t parent) {
  hold_nothing_but(sock, parent, "yedek-baslatici");
  for (;;) {
    std::uint32_t magic = 0;
    iovec io;
    msghdr msg;
    const ssize_t got = next_request(&magic, sizeof magic, msg, io);
    int end = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const int n = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
      for (int i = 0; i < n; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        if (end < 0)
          end = fd;
        else
          ::close(fd);
      }
    }
    if (got != static_cast<ssize_t>(sizeof magic) || magic != kMagic || end < 0) {
      if (end >= 0) ::close(end);
      answer(3, -1, EINVAL);
      continue;
    }
    const long pid =
        ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) serve(end, parent);
    const int e = pid < 0 ? errno : 0;
    ::close(end);
    answer(3, pid < 0 ? -1 : static_cast<pid_t>(pid), e);
  }
}

}  // namespace starter_side
}  // namespace platform
}  // namespace corvak
