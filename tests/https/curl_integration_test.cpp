#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../support/temp_home.h"
#include "https/curl.h"

namespace corvak {
namespace {

// A loopback HTTP/1.1 server that answers every request with one fixed status
// and body and keeps the last request it saw.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback socket";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/rapor"; }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string request = read_request(conn);
      std::string response;
      {
        std::lock_guard lock(mutex_);
        request_ = request;
        response = "HTTP/1.1 " + std::to_string(status_) + " X\r\n";
        if (status_ == 301) response += "Location: https://127.0.0.1:1/elsewhere\r\n";
        if (status_ != 204) response += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
        response += "Connection: close\r\n\r\n";
        if (status_ != 204) response += body_;
      }
      [[maybe_unused]] auto n = ::write(conn, response.data(), response.size());
      ::close(conn);
    }
  }
  static std::string read_request(int conn) {
    std::string data;
    char buf[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || data.size() < want) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      const size_t end = data.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        const size_t cl = data.find("Content-Length: ");
        const size_t length = cl == std::string::npos ? 0 : std::stoul(data.substr(cl + 16));
        want = end + 4 + length;
      }
    }
    return data;
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string request_;
};

class PostJson : public testing::HomeTest {
 protected:
  LoopbackServer server;
};

TEST_F(PostJson, StatusesOfTheServerBecomeTheAnswer) {
  const std::string body = R"({"olay":"deneme","n":1})";
  server.answer(200, R"({"received":true})");
  auto ok = post_json(server.url(), body);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(reply_confirms_receipt(*ok));
  const std::string request = server.last_request();
  EXPECT_TRUE(request.starts_with("POST /v1/rapor HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("User-Agent: Corvak\r\n"), std::string::npos);
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + body)) << request;

  const std::pair<int, std::expected<std::string, std::string>> rows[] = {
      {204, ""},
      {301, std::unexpected("sunucu 301 döndü")},
      {500, std::unexpected("curl error status: exit status: 22")},
      {404, std::unexpected("curl error status: exit status: 22")},
  };
  for (const auto& [status, expected] : rows) {
    server.answer(status, "x");
    EXPECT_EQ(post_json(server.url(), body), expected) << status;
  }
}

TEST_F(PostJson, NoServerAndRefusedAddresses) {
  // Nothing listens on port 1 of this machine: curl cannot connect.
  EXPECT_EQ(post_json("http://127.0.0.1:1/", "{}"), std::unexpected(std::string("curl error status: exit status: 7")));
  EXPECT_EQ(post_json("http://example.org/", "{}"),
            std::unexpected(std::string("yalnız https adreslerine istek gönderilir")));
}

}  // namespace
}  // namespace corvak
