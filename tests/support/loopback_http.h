/*
 * Runs a socket server on a background thread that takes one connection at a time, reads one
 * request, replies and closes. The constructor binds and starts the thread, so base() and url()
 * can be used once it returns. The test thread sets the reply with answer() and reads back what
 * arrived; mutex_ guards that shared state, while the atomic stop_ ends the loop.
 */
#pragma once
// A loopback HTTP/1.1 server for tests of the outside services: it answers
// every request with one fixed status and body and keeps the last request
// it saw (curl allows plain http to 127.0.0.1 only).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace corvak::testing {

class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still zero here, so the kernel picks a free port; getsockname() writes it back
    // into addr for port_.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback socket";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The descriptor is closed only after the join, so serve() never polls a closed one.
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
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return base() + "/v1/rapor"; }
  int request_count() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets an idle loop notice stop_.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string request = read_request(conn);
      std::string response;
      {
        // The request is recorded before the reply is written, so a client holding its reply
        // already finds it counted.
        std::lock_guard lock(mutex_);
        request_ = request;
        ++requests_;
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
  // Reads until the headers and body are in, or the peer closes or fails. With the blank line at
  // offset 100 and Content-Length 20, want becomes 100 + 4 + 20 = 124; without that header the
  // body counts as empty.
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
  int requests_ = 0;
};

}  // namespace corvak::testing
