#pragma once
// Driving the gateway program corvak-eslik-kapi: start it with the identity,
// the loopback ports and the phone keys, turn its output into events, send
// new keys, stop it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "eslik/src/yardimci.h"
#include "platform/child_process.h"
#include "runtime/guarded.h"

namespace corvak::eslik {

struct GatewayEvent {
  enum class Kind { Ready, Connection, Error, Note, Ended };
  Kind kind = Kind::Note;
  std::string text;  // Connection: its "tur"; Error and Note: the message or line
  bool operator==(const GatewayEvent&) const = default;
};

// An unbounded first-in, first-out queue: two reader threads send, one
// receiver takes. A send fails once the receiver is gone.
class GatewayChannel {
 public:
  bool send(GatewayEvent event);
  // The next event, waiting up to `most`; nothing on time-out.
  std::optional<GatewayEvent> receive(std::chrono::milliseconds most);
  void receiver_gone();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<GatewayEvent> events_;
  bool receiver_gone_ = false;
};

// The receiving end; dropping it makes further sends fail.
class GatewayEvents {
 public:
  explicit GatewayEvents(std::shared_ptr<GatewayChannel> channel) : channel_(std::move(channel)) {}
  ~GatewayEvents() {
    if (channel_) channel_->receiver_gone();
  }
  GatewayEvents(GatewayEvents&&) = default;
  std::optional<GatewayEvent> receive(std::chrono::milliseconds most) {
    return channel_->receive(most);
  }

 private:
  std::shared_ptr<GatewayChannel> channel_;
};

// The running program. Dropping it stops the program unless it already ended.
class GatewayHandle {
 public:
  ~GatewayHandle();
  GatewayHandle(const GatewayHandle&) = delete;
  GatewayHandle& operator=(const GatewayHandle&) = delete;
  pid_t pid() const { return child_.pid(); }

 private:
  friend std::expected<std::pair<std::unique_ptr<GatewayHandle>, GatewayEvents>, std::string>
  start_gateway(const std::string&, const std::string&, const std::string&, std::uint16_t,
                std::uint16_t, const std::vector<PhoneKeyEntry>&);
  friend std::expected<void, std::string> write_gateway_line(GatewayHandle&, const nlohmann::json&);
  friend void stop_gateway(GatewayHandle&);
  friend struct GatewayTestAccess;
  explicit GatewayHandle(ChildProcess child, int stdin_fd)
      : child_(std::move(child)), stdin_(stdin_fd) {}
  ChildProcess child_;
  Guarded<int> stdin_;  // -1 once closed
};

std::expected<std::pair<std::unique_ptr<GatewayHandle>, GatewayEvents>, std::string> start_gateway(
    const std::string& program, const std::string& mac_id, const std::string& service_name,
    std::uint16_t main_port, std::uint16_t pairing_port, const std::vector<PhoneKeyEntry>& keys);
std::expected<void, std::string> write_gateway_line(GatewayHandle& handle,
                                                    const nlohmann::json& value);
std::expected<void, std::string> send_gateway_keys(GatewayHandle& handle,
                                                   const std::vector<PhoneKeyEntry>& keys);
// "cik", input closed, up to 20 × 100 ms for the end, then SIGKILL.
void stop_gateway(GatewayHandle& handle);

// One output line as an event.
GatewayEvent gateway_event_of_line(const std::string& line);

}  // namespace corvak::eslik
