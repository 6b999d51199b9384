#pragma once
// Requests to web servers through the system's curl program: HTTPS only, the
// user's proxy honoured, and a JSON POST with fixed time limits.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/proxy_settings.h"

namespace corvak::https {

inline constexpr std::string_view kCurlPath = "/usr/bin/curl";

// The proxy a reading switches on: "http://" + the HTTPS address, else
// "socks5h://" + the SOCKS address, else nothing.
std::optional<std::string> proxy_from_reading(const ProxyReading& reading);

// Whether one of https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY is set to a
// non-blank text (then curl takes the proxy from there itself).
bool proxy_in_environment();

// The base command for a URL, ready for more arguments: "-q", the protocol
// limits, and the system proxy when the environment names none. Anything but
// an https address is refused; plain http is let through only to this
// machine's loopback address (test servers), never through a proxy.
std::expected<Command, std::string> curl_command(std::string_view url,
                                                 SystemProxySettings& proxy_settings);
std::expected<Command, std::string> curl_command(std::string_view url);

// POSTs the body as JSON and answers the reply body, or a plain error text.
// Blocks until curl ends (10 s to connect, 15 s in all).
std::expected<std::string, std::string> post_json(std::string_view url, std::string_view body);
std::expected<std::string, std::string> post_json(std::string_view url, std::string_view body,
                                                  SystemProxySettings& proxy_settings);

// True when the body is a JSON object whose "received" is true.
bool reply_confirms_receipt(std::string_view body);

namespace curl_detail {
// curl's output with "-w \n%{http_code}" read into the body, or the error text.
std::expected<std::string, std::string> read_reply(std::string_view output);
// Rust-style descriptions of the first UTF-8 fault, nothing when valid.
std::optional<std::string> utf8_fault(std::string_view bytes);
bool is_loopback_http(std::string_view url);
}  // namespace curl_detail

}  // namespace corvak::https
