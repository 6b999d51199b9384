#include "platform/child_starter.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/starter_side.h"
#include "runtime/log.h"

namespace corvak {
inline namespace platform {
namespace {

// The starter answers once the child's exec has begun, or after kExecWaitMs:
// an answer that has not come well after that never will (the starter was
// stopped, or is stuck), and a start must not wait on it for good.
constexpr int kAnswerWaitMs = starter_side::kExecWaitMs + 3000;
// The spare only clones: an answer not come within this never will.
constexpr int kSpareWaitMs = 2000;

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
ssize_t receive_answer(const Peer& peer, starter_side::WireAnswer& a, int wait_ms) {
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
  const int room = static_cast<int>(starter_side::kMaxMessage);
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
  if (pid == 0) starter_side::stand_by(ends[1], parent);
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
  const std::uint32_t magic = starter_side::kMagic;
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
  starter_side::WireAnswer a{};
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
  if (r.program == nullptr || r.argv.empty() || r.pass_fds.size() > starter_side::kMaxPass ||
      r.limits.size() > starter_side::kMaxLimits)
    return std::nullopt;
  starter_side::Wire w;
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
  if (w.n_args + w.n_env > starter_side::kMaxStrings) return std::nullopt;
  w.text_bytes = static_cast<std::uint32_t>(text.size());
  std::vector<char> message;
  append(message, &w, sizeof w);
  for (const auto& [ours, theirs] : r.pass_fds) {
    const std::int32_t target = theirs;
    append(message, &target, sizeof target);
  }
  for (const auto& [resource, value] : r.limits) {
    const starter_side::WireLimit l{resource, static_cast<std::uint64_t>(value)};
    append(message, &l, sizeof l);
  }
  message.insert(message.end(), text.begin(), text.end());
  if (message.size() > starter_side::kMaxMessage) return std::nullopt;

  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * starter_side::kMaxFds)] = {};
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
    starter_side::WireAnswer a{};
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
    polled = ::poll(&ready, 1, starter_side::kExecWaitMs);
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
