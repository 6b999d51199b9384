// The loopback media endpoint over real sockets: token, Host check, scope,
// Range answers and a sparse file of several GB streamed without reading it
// into memory.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "lib/media_server.h"
#include "support/temp_dir.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {
namespace fs = std::filesystem;
using corvak::testing::TempDir;
using corvak::testing::write_file;

// An answer split at its first blank line, with the separator in neither half. When no blank line
// arrived, everything received is in `head` and `body` is empty, so a check on the status line
// still shows what came.
struct Reply {
  std::string head;
  std::string body;
};

// One request; reads at most `limit` body bytes, then hangs up.
Reply fetch(const std::string& origin, const std::string& target,
            const std::string& extra_headers = "", std::size_t limit = SIZE_MAX,
            std::optional<std::string> host = std::nullopt, std::string_view method = "GET") {
  const auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  const std::string request = std::string(method) + " " + target +
                              " HTTP/1.1\r\nHost: " + host.value_or(origin.substr(7)) + "\r\n" +
                              extra_headers + "\r\n";
  (void)!::write(fd, request.data(), request.size());
  std::string all;
  char buf[65536];
  while (true) {
    // The four bytes of the separator do not count as body: with a head of 200 bytes, body starts
    // at 204. A limit of 0 stops as soon as the head is complete. With the default limit the loop
    // ends when the server closes the connection, so it must close after its answer. The last read
    // may carry the body past the limit by part of a buffer.
    const auto split = all.find("\r\n\r\n");
    if (split != std::string::npos && all.size() - split - 4 >= limit) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto split = all.find("\r\n\r\n");
  if (split == std::string::npos) return {all, ""};
  return {all.substr(0, split), all.substr(split + 4)};
}

// Resident memory of this process, in the kB that Linux reports. The server under test runs in the
// same process, so its buffers are counted too. The result is 0 when the line is not found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // Six characters are "VmRSS:"; std::stol then skips the blanks before the number and stops at
    // the unit after it.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Member order matters: `clip` and `big` are built from `root`, and as members are destroyed in
// reverse, `server` goes before the folder it serves from. The scope's callback holds `this`, so
// an Endpoint has to stay where it was constructed.
struct Endpoint {
  TempDir root;
  fs::path clip = root.path() / "A001.mp4";
  fs::path big = root.path() / "big.mov";
  std::unique_ptr<MediaServer> server;
  Endpoint() {
    std::string bytes(3'000'000, '\0');
    // The pattern repeats after 251 bytes, which is no power of two, so an answer shifted by a
    // block of 512 or 4096 bytes would show different values.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    write_file(clip, bytes);
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    // Sets the length to 5 * 2^30 = 5368709120 bytes without writing data; the hole reads back as
    // zeros, which the tail check relies on.
    EXPECT_EQ(::ftruncate(fd, 5LL << 30), 0);
    ::close(fd);
    // This file exists but the callback below does not accept it, so a refusal comes from the
    // scope and not from a missing file.
    write_file(root.path() / "secret.txt", "no");
    app::LocalFileScope scope;
    scope.data_folder = root.path() / "data";
    scope.home = root.path() / "home";
    scope.is_catalogue_media = [this](const fs::path& p) { return p == clip || p == big; };
    // The second argument is the page origin that the cross-origin test expects to be named back.
    auto started = MediaServer::start(scope, "corvak://localhost");
    EXPECT_TRUE(started.has_value());
    server = std::move(*started);
  }
  // The origin ends with the port, so what remains starts at the slash and can stand in the
  // request line. The URL must come from this same server.
  std::string path_of(const std::string& url) const { return url.substr(server->origin().size()); }
};

TEST(MediaServer, ServesClipsWithRangesUnderTheToken) {
  Endpoint e;
  const std::string origin = e.server->origin();
  ASSERT_TRUE(origin.starts_with("http://127.0.0.1:"));
  const std::string target = e.path_of(e.server->url_for(e.clip));

  auto whole = fetch(origin, target);
  EXPECT_TRUE(whole.head.starts_with("HTTP/1.1 200 OK")) << whole.head;
  EXPECT_NE(whole.head.find("Content-Length: 3000000"), std::string::npos);
  EXPECT_EQ(whole.body.size(), 3'000'000u);

  // Both ends of a byte range are included, so 1000-1009 is ten bytes.
  auto part = fetch(origin, target, "Range: bytes=1000-1009\r\n");
  EXPECT_TRUE(part.head.starts_with("HTTP/1.1 206")) << part.head;
  EXPECT_NE(part.head.find("Content-Range: bytes 1000-1009/3000000"), std::string::npos);
  ASSERT_EQ(part.body.size(), 10u);
  // 1000 % 251 is 247. Where char is signed that byte would compare as -9, hence the cast.
  EXPECT_EQ(static_cast<unsigned char>(part.body[0]), 1000 % 251);

  // Besides the token and the Host, the table asks for an existing file outside the scope and for
  // one that was never created; both get 403, so the status does not tell them apart. The last row
  // shows that a query string does not disturb the path.
  struct Refused {
    std::string target;
    std::optional<std::string> host;
    std::string_view status;
  } refused[] = {
      {"/" + std::string(32, '0') + e.clip.string(), std::nullopt, "403"},  // wrong token
      {target, std::string("localhost.evil.example"), "403"},               // another host name
      {e.path_of(e.server->url_for(e.root.path() / "secret.txt")), std::nullopt, "403"},
      {e.path_of(e.server->url_for(e.root.path() / "gone.mp4")), std::nullopt, "403"},
      {target + "?x=1", std::nullopt, "200"},
  };
  for (const auto& r : refused) {
    auto reply = fetch(origin, r.target, "", 0, r.host);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 " + std::string(r.status))) << r.target << "\n"
                                                                             << reply.head;
  }
}

// The page reads video frames into a canvas only when the endpoint names its
// origin back; any other origin, and a preflight from it, gets nothing.
TEST(MediaServer, GrantsCrossOriginReadsToThePageAlone) {
  Endpoint e;
  const std::string origin = e.server->origin();
  const std::string target = e.path_of(e.server->url_for(e.clip));
  const std::string grant = "Access-Control-Allow-Origin: corvak://localhost";

  auto page = fetch(origin, target, "Origin: corvak://localhost\r\nRange: bytes=0-9\r\n");
  EXPECT_TRUE(page.head.starts_with("HTTP/1.1 206")) << page.head;
  EXPECT_NE(page.head.find(grant), std::string::npos) << page.head;
  EXPECT_NE(page.head.find("Access-Control-Expose-Headers: Content-Range"), std::string::npos);

  // The empty string sends no Origin header at all. These requests still succeed with 200: what a
  // foreign page lacks is the grant header, without which its browser withholds the answer.
  for (const char* other : {"Origin: http://evil.example\r\n", "Origin: null\r\n", ""}) {
    auto reply = fetch(origin, target, other, 0);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 200")) << reply.head;
    EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin"), std::string::npos) << other;
  }

  const std::string ask =
      "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: range\r\n";
  auto preflight =
      fetch(origin, target, "Origin: corvak://localhost\r\n" + ask, 0, std::nullopt, "OPTIONS");
  EXPECT_TRUE(preflight.head.starts_with("HTTP/1.1 204")) << preflight.head;
  EXPECT_NE(preflight.head.find(grant), std::string::npos);
  EXPECT_NE(preflight.head.find("Access-Control-Allow-Headers: Range"), std::string::npos);

  // The rows differ from the accepted preflight in one respect apiece: the origin, the method
  // asked for, the token. The last two come from the page's own origin and must still go without a
  // grant.
  struct Refused {
    std::string headers;
    std::string target;
  } refused[] = {
      {"Origin: http://evil.example\r\n" + ask, target},
      {"Origin: corvak://localhost\r\nAccess-Control-Request-Method: DELETE\r\n", target},
      {"Origin: corvak://localhost\r\n" + ask, "/" + std::string(32, '0') + e.clip.string()},
  };
  for (const auto& r : refused) {
    auto reply = fetch(origin, r.target, r.headers, 0, std::nullopt, "OPTIONS");
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 403")) << r.headers << reply.head;
    EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin"), std::string::npos);
  }
  EXPECT_TRUE(fetch(origin, target, "", 0, std::nullopt, "POST").head.starts_with("HTTP/1.1 405"));
}

TEST(MediaServer, StreamsAFileOfSeveralGigabytes) {
  Endpoint e;
  // Taken after the fixture is built, so creating the clip's bytes does not count as growth.
  const long before = rss_kib();
  // The client hangs up after about 8 MiB of the 5 GiB. The request for the tail then also shows
  // that the server survives a reader that leaves early.
  auto reply = fetch(e.server->origin(), e.path_of(e.server->url_for(e.big)), "", 8 << 20);
  EXPECT_NE(reply.head.find("Content-Length: 5368709120"), std::string::npos) << reply.head;
  EXPECT_GE(reply.body.size(), 8u << 20);
  // The server did not load the file: memory grew by far less than its size.
  EXPECT_LT(rss_kib() - before, 512 * 1024);
  // A range without a start asks for the last bytes: 5368709120 - 4 = 5368709116 is the first one
  // sent. These offsets lie above 2^32, so 32-bit arithmetic would give other numbers.
  auto tail = fetch(e.server->origin(), e.path_of(e.server->url_for(e.big)), "Range: bytes=-4\r\n");
  EXPECT_NE(tail.head.find("Content-Range: bytes 5368709116-5368709119/5368709120"),
            std::string::npos);
  EXPECT_EQ(tail.body, std::string(4, '\0'));
}

}  // namespace
}  // namespace corvak::lib
