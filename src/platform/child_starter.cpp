#include "platform/child_starter.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

namespace corvak {
inline namespace platform {
namespace {

constexpr std::uint32_t kMagic = 0x43525354;  // "CRST"
// A request's bytes and its descriptors. The starter works in fixed buffers
// and never allocates: it may be forked from a process whose other threads
// held the allocator's lock at that moment.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::size_t kMaxStrings = 16384;
constexpr std::size_t kMaxPass = 32;
constexpr std::size_t kMaxLimits = 16;
constexpr std::size_t kMaxFds = 3 + 1 + kMaxPass;
constexpr int kExecWaitMs = 2000;
// The starter answers once the child's exec has begun, or after kExecWaitMs:
// an answer that has not come well after that never will (the starter was
// stopped, or is stuck), and a start must not wait on it for good.
constexpr int kAnswerWaitMs = kExecWaitMs + 3000;
// The spare only clones: an answer not come within this never will.
constexpr int kSpareWaitMs = 2000;

struct Wire {
  std::uint32_t magic = kMagic;
  std::uint32_t own_group = 0;
  std::uint32_t stdio_mask = 0;  // bit i: a descriptor for stdio i is attached
  std::uint32_t has_cgroup = 0;
  std::uint32_t n_pass = 0;
  std::uint32_t n_limits = 0;
  std::uint32_t n_args = 0;  // argv without its ending nullptr
  std::uint32_t n_env = 0;
  std::uint32_t text_bytes = 0;
};
struct WireLimit {
  std::int32_t resource;
  std::uint64_t value;
};
struct WireAnswer {
  std::int32_t pid;
  std::int32_t error;
};

// A process of ours at the other end of a socket: the starter, or the spare.
struct Peer {
  int socket = -1;  // ours; the peer's end is its descriptor 3
  pid_t pid = -1;
  int pidfd = -1;  // readable once the peer has ended
};

std::mutex g_mutex;
Peer g_starter;
Peer g_spare;
bool g_spare_forked = false;

// ---- the starter's side: fixed buffers, async-signal-safe calls only ----------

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

// Under g_mutex. The pidfd reads ready once the peer has ended.
bool has_ended(const Peer& peer) {
  if (peer.pidfd < 0) return false;
  pollfd p{peer.pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Under g_mutex: the peer serves no more. It is ended and reaped (it is our
// child); a killed process ends at once unless it waits in the kernel, and
// then it stays unreaped rather than holding this start.
void give_up(Peer& peer) {
  if (peer.socket >= 0) ::close(peer.socket);
  if (peer.pid > 0) {
    ::kill(peer.pid, SIGKILL);
    pollfd p{peer.pidfd, POLLIN, 0};
    if (peer.pidfd < 0 || ::poll(&p, 1, 1000) > 0) (void)::waitpid(peer.pid, nullptr, WNOHANG);
  }
  if (peer.pidfd >= 0) ::close(peer.pidfd);
  peer = Peer{};
}

// Under g_mutex: the answer to the request just sent to `peer`, within
// `wait_ms`; the byte count received (0: the peer ended; -1: no answer in time).
ssize_t receive_answer(const Peer& peer, WireAnswer& a, int wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p[2] = {{peer.socket, POLLIN, 0}, {peer.pidfd, POLLIN, 0}};
    const int r = ::poll(p, peer.pidfd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return -1;
    if (r <= 0) continue;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got;
      do {
        got = ::recv(peer.socket, &a, sizeof a, MSG_DONTWAIT);
      } while (got < 0 && errno == EINTR);
      if (got >= 0) return got;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
      continue;
    }
    // Ended without answering; an answer sent just before its end is read above.
    if (p[1].revents) return 0;
  }
}

// A socket pair with room for one request whole: a message larger than the
// buffer is refused.
bool request_socket(int ends[2]) {
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const int room = static_cast<int>(kMaxMessage);
  for (int i = 0; i < 2; ++i) {
    (void)::setsockopt(ends[i], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    (void)::setsockopt(ends[i], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  return true;
}

// Under g_mutex, once: the spare, forked while this process holds nothing
// of a volume yet. Never forked again later, when it would hold what is open.
bool fork_spare() {
  if (g_spare_forked) return g_spare.socket >= 0;
  g_spare_forked = true;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  if (pid == 0) stand_by(ends[1], parent);
  ::close(ends[1]);
  g_spare = Peer{ends[0], pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  return true;
}

// Under g_mutex: a new starter from the spare, the only way one is begun.
// False without a spare, or when it is gone or gives no answer in time
// (then it is given up too, and starts are made from this process).
bool starter_from_spare() {
  if (g_spare.socket < 0) return false;
  if (has_ended(g_spare)) {
    give_up(g_spare);
    write_log_line(kLogWarning, "yedek süreç başlatıcı sona ermiş");
    return false;
  }
  int ends[2];
  if (!request_socket(ends)) return false;
  const std::uint32_t magic = kMagic;
  iovec io{const_cast<std::uint32_t*>(&magic), sizeof magic};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &ends[1], sizeof(int));
  ssize_t sent;
  do {
    sent = ::sendmsg(g_spare.socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  ::close(ends[1]);
  WireAnswer a{};
  const ssize_t got = sent < 0 ? 0 : receive_answer(g_spare, a, kSpareWaitMs);
  if (got != static_cast<ssize_t>(sizeof a) || a.pid <= 0) {
    ::close(ends[0]);
    if (got != static_cast<ssize_t>(sizeof a)) {
      give_up(g_spare);
      write_log_line(kLogWarning, "yedek süreç başlatıcı yanıt vermiyor");
    }
    return false;
  }
  g_starter = Peer{ends[0], a.pid, static_cast<int>(::syscall(SYS_pidfd_open, a.pid, 0))};
  return true;
}

// Under g_mutex: the starter serves no more; it is ended and a new one is
// asked of the spare. True when one serves again.
bool replace_starter(std::string_view why) {
  give_up(g_starter);
  const bool replaced = starter_from_spare();
  write_log_line(kLogWarning, std::string(why) +
                                  (replaced ? ": yenisi yedekten başlatıldı"
                                            : ": programlar uygulamanın kendisinden başlatılıyor"));
  return replaced;
}

void append(std::vector<char>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

bool start_child_starter() {
  std::lock_guard lock(g_mutex);
  if (g_starter.socket >= 0) return true;
  return fork_spare() && starter_from_spare();
}

bool child_starter_running() {
  std::lock_guard lock(g_mutex);
  return g_starter.socket >= 0;
}

std::vector<int> child_starter_descriptors() {
  std::lock_guard lock(g_mutex);
  std::vector<int> held;
  for (const Peer* peer : {&g_starter, &g_spare}) {
    if (peer->socket < 0) continue;
    held.push_back(peer->socket);
    if (peer->pidfd >= 0) held.push_back(peer->pidfd);
  }
  return held;
}

std::optional<StarterAnswer> start_through_starter(const StarterRequest& r) {
  if (r.program == nullptr || r.argv.empty() || r.pass_fds.size() > kMaxPass ||
      r.limits.size() > kMaxLimits)
    return std::nullopt;
  Wire w;
  w.own_group = r.own_process_group ? 1 : 0;
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    if (r.stdio[i] < 0) continue;
    w.stdio_mask |= 1u << i;
    fds.push_back(r.stdio[i]);
  }
  if (r.cgroup_procs_fd >= 0) {
    w.has_cgroup = 1;
    fds.push_back(r.cgroup_procs_fd);
  }
  for (const auto& [ours, theirs] : r.pass_fds) fds.push_back(ours);
  w.n_pass = static_cast<std::uint32_t>(r.pass_fds.size());
  w.n_limits = static_cast<std::uint32_t>(r.limits.size());
  std::vector<char> text;
  append(text, r.program->c_str(), r.program->size() + 1);
  for (char* const s : r.argv) {
    if (s == nullptr) break;
    append(text, s, std::strlen(s) + 1);
    ++w.n_args;
  }
  for (char* const s : r.envp) {
    if (s == nullptr) break;
    append(text, s, std::strlen(s) + 1);
    ++w.n_env;
  }
  if (w.n_args + w.n_env > kMaxStrings) return std::nullopt;
  w.text_bytes = static_cast<std::uint32_t>(text.size());
  std::vector<char> message;
  append(message, &w, sizeof w);
  for (const auto& [ours, theirs] : r.pass_fds) {
    const std::int32_t target = theirs;
    append(message, &target, sizeof target);
  }
  for (const auto& [resource, value] : r.limits) {
    const WireLimit l{resource, static_cast<std::uint64_t>(value)};
    append(message, &l, sizeof l);
  }
  message.insert(message.end(), text.begin(), text.end());
  if (message.size() > kMaxMessage) return std::nullopt;

  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  iovec io{message.data(), message.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  if (!fds.empty()) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }

  std::lock_guard lock(g_mutex);
  if (g_starter.socket < 0 && !starter_from_spare()) return std::nullopt;
  // A starter found gone is replaced at once, and the request goes to the new one.
  for (int round = 0; round < 2; ++round) {
    if (g_starter.socket < 0) return std::nullopt;
    if (has_ended(g_starter)) {
      replace_starter("süreç başlatıcı sona ermiş");
      continue;
    }
    ssize_t sent;
    do {
      // Never waits: one request at a time leaves the socket's room free, so a
      // full socket means a starter that reads no more.
      sent = ::sendmsg(g_starter.socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
        replace_starter("süreç başlatıcı sona ermiş");
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        replace_starter("süreç başlatıcı istek almıyor");
        continue;
      }
      // Any other refusal (a request too large for the socket) starts this one here.
      return std::nullopt;
    }
    WireAnswer a{};
    const ssize_t got = receive_answer(g_starter, a, kAnswerWaitMs);
    if (got == static_cast<ssize_t>(sizeof a)) return StarterAnswer{a.pid, a.error};
    // Gone, or silent past any answer it could still give. Whether it began
    // the child before that is unknown; the start is made by the next one.
    replace_starter(got == 0 || has_ended(g_starter) ? "süreç başlatıcı sona erdi"
                                                     : "süreç başlatıcı yanıt vermiyor");
  }
  return std::nullopt;
}

void keep_only_at_exec(std::span<const int> keep) {
  unsigned from = 3;
  for (;;) {
    long next = -1;
    for (const int k : keep)
      if (k >= 0 && static_cast<unsigned>(k) >= from && (next < 0 || k < next)) next = k;
    const unsigned last = next < 0 ? ~0u : static_cast<unsigned>(next);
    if (last > from) (void)::syscall(SYS_close_range, from, last - 1, CLOSE_RANGE_CLOEXEC);
    if (next < 0) return;
    from = static_cast<unsigned>(next) + 1;
  }
}

int exec_failure_reported(int report) {
  int e = 0;
  ssize_t n = 0;
  pollfd ready{report, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, kExecWaitMs);
  } while (polled < 0 && errno == EINTR);
  if (polled > 0) {
    do {
      n = ::read(report, &e, sizeof e);
    } while (n < 0 && errno == EINTR);
  }
  return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

}  // namespace platform
}  // namespace corvak
