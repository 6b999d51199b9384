/*
 * Serves local files over HTTP on the loopback address to callers that know the run's token. The
 * accept thread gives each connection a detached thread, which answers one request and closes. A
 * request passes the Host and token checks before its path is decoded and planned against the
 * scope. The destructor waits for no thread: it sets the stop flag and writes to a pipe, while a
 * shared block stays alive for the threads that still run.
 */
#include "lib/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include "app/asset_protocol.h"
#include "app/threads.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/percent.h"

namespace corvak::lib {
namespace {

constexpr std::size_t kLongestRequestHead = 16 * 1024;

std::string hex_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t v = app::random_nonce();
    // Each 64-bit value gives exactly 16 digits, lowest four bits first, with zeros kept, so the
    // token is always 32 characters long. A value ending in 0x2f starts with "f2".
    for (int b = 0; b < 16; ++b, v >>= 4) out.push_back(kHex[v & 15]);
  }
  return out;
}

// The loop looks at each byte even after a difference, so the time taken does not tell how many
// leading characters were right. The caller passes a slice of the token's own length, so the early
// return is not taken there.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data: if 4000 of 10000 bytes go out, the view shrinks to the
    // other 6000 and the loop goes on. MSG_NOSIGNAL turns a closed peer into an error return
    // instead of SIGPIPE.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Internal Server Error";
  }
}

// extra must be empty or whole header lines, each with its own CRLF, because the CRLF added after
// it is the blank line that ends the head.
void answer_status(int fd, int status, std::string_view extra = {}) {
  write_all(fd, "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n" + std::string(extra) + "\r\n");
}

// The search begins after the first CRLF, so the request line is never taken for a header. The
// first match wins; a header that is present but empty gives an empty view, a missing one nullopt.
// The view points into head and must not outlive it.
std::optional<std::string_view> header_value(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto colon = line.find(':');
    // Equal lengths are required first, which also keeps name[i] in range below: "Host" can match
    // only a line whose colon stands at index 4.
    if (colon != std::string_view::npos && colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
          same = false;
          break;
        }
      }
      if (same) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
          value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
          value.remove_suffix(1);
        return value;
      }
    }
    at = end;
  }
  return std::nullopt;
}

}  // namespace

// Held through a shared_ptr by the accept thread and by each connection thread, so it outlives the
// MediaServer. start fills the fields before it spawns the thread; stop is atomic because the
// destructor sets it while the threads read it.
struct MediaServer::Shared {
  app::LocalFileScope scope;
  std::string token;
  std::string host;  // "127.0.0.1:<port>"
  std::string page_origin;
  int listen_fd = -1;
  std::atomic<bool> stop{false};
};

namespace {

// fd stays the caller's: each return here leaves it open, and the connection thread closes it
// afterwards.
void serve_connection(const std::shared_ptr<MediaServer::Shared>& shared, int fd) {
  // sendfile has no MSG_NOSIGNAL: a player that hangs up must give EPIPE, not end the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // Holds for each recv: after ten silent seconds the call fails and the connection ends without
  // an answer.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Tested before each read of up to 4096 bytes, so the head can grow to 16384 + 4096 = 20480
    // bytes before it is refused.
    if (head.size() > kLongestRequestHead) return answer_status(fd, 400);
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = std::string_view(head).substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  // With a single space both searches find the same one and the line is refused. In "GET /x
  // HTTP/1.1" the spaces are at 3 and 6, which leaves the two characters "/x" as the target.
  if (sp1 == std::string_view::npos || sp2 == sp1) return answer_status(fd, 400);
  const auto method = request_line.substr(0, sp1);
  std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method != "GET" && method != "HEAD" && method != "OPTIONS")
    return answer_status(fd, 405, "Allow: GET, HEAD, OPTIONS\r\n");
  // Another name for the loopback address would let a page of another site reach us.
  const auto host = header_value(head, "Host");
  // The match is exact and includes the port, so "localhost" with the right port is refused too,
  // as is a request without a Host header.
  if (!host || *host != shared->host) return answer_status(fd, 403);
  // A question mark or hash that belongs to a file name must therefore arrive percent-encoded.
  if (const auto q = target.find_first_of("?#"); q != std::string_view::npos)
    target = target.substr(0, q);
  const std::string_view prefix = "/";
  // The target must be a slash, the 32 token characters and another slash, at least 34 characters.
  // The length test has to stay first, since it makes the slice full and index 33 valid for the
  // tests after it.
  if (!target.starts_with(prefix) || target.size() < 1 + shared->token.size() + 1 ||
      !equal_in_constant_time(target.substr(1, shared->token.size()), shared->token) ||
      target[1 + shared->token.size()] != '/') {
    return answer_status(fd, 403);
  }
  // Only the page's own origin is named back; any other origin gets no grant at all.
  const auto origin = header_value(head, "Origin");
  const bool page_asks = origin && !shared->page_origin.empty() && *origin == shared->page_origin;
  // Vary goes out in both cases, because the answer depends on the Origin header and a cache must
  // not reuse it for another origin.
  const std::string grant =
      page_asks ? "Access-Control-Allow-Origin: " + shared->page_origin +
                      "\r\nAccess-Control-Expose-Headers: Content-Range, Content-Length, "
                      "Accept-Ranges\r\nVary: Origin\r\n"
                : std::string("Vary: Origin\r\n");
  // A preflight is answered before the path is decoded or any file is looked at, so a 204 says
  // nothing about whether the file exists.
  if (method == "OPTIONS") {
    const auto asked = header_value(head, "Access-Control-Request-Method");
    if (!page_asks || !asked || (*asked != "GET" && *asked != "HEAD"))
      return answer_status(fd, 403);
    return answer_status(fd, 204,
                         grant +
                             "Access-Control-Allow-Methods: GET, HEAD\r\n"
                             "Access-Control-Allow-Headers: Range\r\n"
                             "Access-Control-Max-Age: 600\r\n");
  }
  // The slice keeps the slash after the token, so "/a%20b" behind the token becomes the absolute
  // path "/a b". Decoding comes before the plan so that the scope judges the same name that is
  // opened.
  const std::string path = percent_decode(target.substr(1 + shared->token.size()));
  const auto range = header_value(head, "Range");
  const app::LocalFilePlan plan = app::plan_local_file(shared->scope, path, range, std::nullopt);
  if (plan.status != 200 && plan.status != 206) {
    return answer_status(
        fd, plan.status,
        grant + (plan.content_range ? "Content-Range: " + *plan.content_range + "\r\n" : ""));
  }
  const int file = ::open(plan.file.c_str(), O_RDONLY | O_CLOEXEC);
  // The plan has already accepted the file, so ENOENT here means that it vanished in between.
  if (file < 0) return answer_status(fd, errno == ENOENT ? 404 : 500);
  std::string response =
      "HTTP/1.1 " + std::to_string(plan.status) + " " + std::string(reason(plan.status)) +
      "\r\nContent-Type: " + plan.content_type +
      "\r\nContent-Length: " + std::to_string(plan.length) +
      "\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n" + grant;
  if (plan.content_range) response += "Content-Range: " + *plan.content_range + "\r\n";
  response += "\r\n";
  // HEAD gets the same headers, Content-Length included, but no body.
  if (write_all(fd, response) && method == "GET") {
    off_t offset = static_cast<off_t>(plan.offset);
    std::uint64_t left = plan.length;
    while (left > 0 && !shared->stop.load()) {
      // Pieces of at most 4 MiB (1 << 22 bytes) let the loop look at stop in between; 10 MiB takes
      // at least three calls. sendfile moves offset forward itself, so only left is counted here.
      const ssize_t sent = ::sendfile(fd, file, &offset, left > (1u << 22) ? (1u << 22) : left);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) break;  // the player went away or the file shrank
      left -= static_cast<std::uint64_t>(sent);
    }
  }
  ::close(file);
}

}  // namespace

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(
    app::LocalFileScope scope, std::string page_origin) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("medya sunucusu: " + os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then writes the real port back into address, from
  // which the expected Host value is built.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected("medya sunucusu: " + os_error_text(error));
  }
  // The accept thread sits in poll without a timeout; a byte in this pipe is how the destructor
  // wakes it.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected("medya sunucusu: " + os_error_text(error));
  }
  std::unique_ptr<MediaServer> server(new MediaServer());
  server->shared_ = std::make_shared<Shared>();
  server->shared_->scope = std::move(scope);
  server->shared_->token = hex_token();
  server->shared_->host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  server->shared_->page_origin = std::move(page_origin);
  server->shared_->listen_fd = fd;
  server->origin_ = "http://" + server->shared_->host;
  server->token_ = server->shared_->token;
  server->wake_fd_ = wake[1];
  const int wake_read = wake[0];
  // The thread captures the block and not the server, which may be destroyed while the thread
  // still runs.
  auto shared = server->shared_;
  auto started = app::spawn_detached("medya-sunucu", [shared, wake_read] {
    pollfd fds[2] = {{shared->listen_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
    while (!shared->stop.load()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Any event on the pipe ends the loop, be it the byte or the hang-up when the write end
      // closes.
      if (fds[1].revents) break;
      if (!(fds[0].revents & POLLIN)) continue;
      const int client = ::accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      auto answered = app::spawn_detached("medya-baglanti", [shared, client] {
        serve_connection(shared, client);
        ::close(client);
      });
      // Without a thread nobody else would close this connection.
      if (!answered) ::close(client);
    }
    ::close(wake_read);
    ::close(shared->listen_fd);
  });
  if (!started) {
    ::close(wake[0]);
    ::close(wake[1]);
    ::close(fd);
    return std::unexpected("medya sunucusu: " + started.error());
  }
  return server;
}

MediaServer::~MediaServer() {
  // Set before the byte is written, so a woken accept thread finds it, and a transfer in progress
  // stops after its current piece.
  if (shared_) shared_->stop.store(true);
  if (wake_fd_ >= 0) {
    (void)!::write(wake_fd_, "x", 1);
    ::close(wake_fd_);
  }
}

// file must be absolute: its leading slash is the one that parts the token from the path. A
// relative "a.mp4" would stick to the token and be answered with 403.
std::string MediaServer::url_for(const std::filesystem::path& file) const {
  return base() + percent_encode_path(file.native());
}

}  // namespace corvak::lib
