#pragma once
// The companion service: two loopback HTTP/1.1 listeners (signed requests of
// paired phones; pairing only), six named workers and the router between them.
#include <pthread.h>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "eslik/src/dosya_sunum.h"
#include "eslik/src/durum.h"

namespace corvak::eslik {

struct SocketAddress {
  std::string ip;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
  std::string text() const;  // "127.0.0.1:port", "[::1]:port"
};

struct CompanionConfig {
  std::filesystem::path folder;
  SocketAddress main_address{"127.0.0.1", 0};
  Clock clock;
  LogSink log_sink;
};

enum class ListenerKind { Main, Pairing };

struct HttpRequest {
  std::string method;  // upper case
  std::string target;  // exactly as on the request line
  Headers headers;
  std::string body;
  bool body_too_big = false;  // more than kBodyLimit bytes came
};

struct HttpAnswer {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  std::shared_ptr<FileBody> file;  // in place of `body`: streamed from the descriptor
};

inline constexpr std::size_t kBodyLimit = 32u * 1024 * 1024;
inline constexpr std::uint32_t kApiVersion = 3;

HttpAnswer json_answer(const nlohmann::ordered_json& value);
HttpAnswer error_answer(const ApiError& error);
// The catalogue in its own compact form; {} when it cannot be written.
HttpAnswer catalogue_answer(const Katalog& katalog);
// A file answer's headers in their fixed order, Content-Range for a part.
HttpAnswer file_answer(const FileAnswer& file);

// The version header's verdict, before any body is read.
std::expected<void, ApiError> check_version_header(const Headers& headers);
// The path's segments: up to "?", outer slashes removed, split at each "/".
std::vector<std::string_view> path_segments(std::string_view target);

// signed_by_phone, when given, is set once the request's signature proved a
// paired phone, whatever the route then answers.
std::expected<HttpAnswer, ApiError> route_request(CompanionContext& context, ListenerKind kind,
                                                  const HttpRequest& request,
                                                  bool* signed_by_phone = nullptr);

class HttpListener;

class CompanionService {
 public:
  ~CompanionService();  // stops: wakes and joins every worker, closes both listeners
  CompanionService(const CompanionService&) = delete;
  CompanionService& operator=(const CompanionService&) = delete;

  const SocketAddress& main_address() const { return main_address_; }
  const SocketAddress& pairing_address() const { return pairing_address_; }
  CompanionContext& context() { return *context_; }
  std::shared_ptr<CompanionContext> shared_context() const { return context_; }

 private:
  friend std::expected<std::unique_ptr<CompanionService>, ApiError> start_companion_service(
      CompanionConfig config, std::shared_ptr<CompanionHost> host,
      std::shared_ptr<PhoneRegistry> registry);
  CompanionService() = default;
  std::vector<std::unique_ptr<HttpListener>> servers_;  // main first
  std::vector<pthread_t> workers_;
  SocketAddress main_address_;
  SocketAddress pairing_address_;
  std::shared_ptr<CompanionContext> context_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

std::expected<std::unique_ptr<CompanionService>, ApiError> start_companion_service(
    CompanionConfig config, std::shared_ptr<CompanionHost> host,
    std::shared_ptr<PhoneRegistry> registry);

}  // namespace corvak::eslik
