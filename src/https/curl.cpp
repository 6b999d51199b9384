/*
 * Builds a curl command line for a URL, runs it with a JSON body on standard input and turns what
 * curl prints into a reply body or an error text. `post_json` asks `curl_command` for the base
 * command, which picks the protocol limits from the URL and adds the desktop proxy only when the
 * environment names none. The finished run goes to `read_reply`, which splits off the status line
 * that curl was told to append. The overloads without a settings argument share one
 * `GnomeProxySettings` object. Failures travel back as the error side of `std::expected`.
 */
#include "https/curl.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "runtime/text.h"

namespace corvak::https {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters for bytes above 127: `std::tolower` is undefined for a negative `char`.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// `kind` is the start of the key names. With "HTTPS", the values HTTPSEnable=1,
// HTTPSProxy=proxy.lan and HTTPSPort=8080 give "proxy.lan:8080"; without a port the host stands
// alone.
std::optional<std::string> address_of(const ProxyReading& r, const std::string& kind) {
  auto get = [&](const std::string& key) -> const std::string* {
    auto it = r.find(key);
    return it == r.end() ? nullptr : &it->second;
  };
  const std::string* enable = get(kind + "Enable");
  const std::string* host = get(kind + "Proxy");
  if (!enable || *enable != "1" || !host || host->empty()) return std::nullopt;
  std::string address = *host;
  if (const std::string* port = get(kind + "Port"); port && !port->empty()) address += ":" + *port;
  return address;
}

SystemProxySettings& desktop_proxy_settings() {
  static GnomeProxySettings settings;
  return settings;
}

}  // namespace

// HTTPS wins when both kinds are switched on. The "h" in socks5h leaves resolving the host name to
// the proxy.
std::optional<std::string> proxy_from_reading(const ProxyReading& reading) {
  if (auto https = address_of(reading, "HTTPS")) return "http://" + *https;
  if (auto socks = address_of(reading, "SOCKS")) return "socks5h://" + *socks;
  return std::nullopt;
}

bool proxy_in_environment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 counts as unset, and the search goes on with the next name.
    if (value == nullptr || !is_valid_utf8(value)) continue;
    if (!trim_white(value).empty()) return true;
  }
  return false;
}

namespace curl_detail {

bool is_loopback_http(std::string_view url) {
  if (!starts_with_ignoring_case(url, "http://")) return false;
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // No user part: "http://127.0.0.1@elsewhere/" goes elsewhere.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority, port;
  // An IPv6 host has colons of its own, so its end is found by the bracket: "[::1]:9000" gives
  // host "[::1]" and port "9000".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!all_digits(port)) return false;
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!all_digits(port)) return false;
  }
  const std::string h = lower(host);
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

std::optional<std::string> utf8_fault(std::string_view s) {
  const auto fault = first_utf8_fault(s);
  if (!fault) return std::nullopt;
  const std::string at = std::to_string(fault->index);
  if (fault->incomplete) return "incomplete utf-8 byte sequence from index " + at;
  return "invalid utf-8 sequence of " + std::to_string(fault->valid_bytes) + " bytes from index " +
         at;
}

// Only the last newline separates body and status, so newlines inside the body survive. Output
// without one is read as a bare status with an empty body.
std::expected<std::string, std::string> read_reply(std::string_view output) {
  if (auto fault = utf8_fault(output)) return std::unexpected(*fault);
  const size_t nl = output.rfind('\n');
  const std::string_view body =
      nl == std::string_view::npos ? std::string_view{} : output.substr(0, nl);
  std::string_view status_text =
      trim_white(nl == std::string_view::npos ? output : output.substr(nl + 1));
  // `std::from_chars` does not accept a plus sign, so a single one is removed first.
  if (status_text.starts_with('+')) status_text.remove_prefix(1);
  std::uint16_t status = 0;
  auto [ptr, ec] =
      std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);
  // A number too large for 16 bits, such as 70000, is caught through `ec`.
  if (status_text.empty() || !all_digits(status_text) || ec != std::errc() ||
      ptr != status_text.data() + status_text.size()) {
    return std::unexpected("sunucu cevabı okunamadı");
  }
  // Redirects end here too: curl is not told to follow them, and `--fail` makes it fail only from
  // 400 upwards.
  if (status < 200 || status > 299)
    return std::unexpected("sunucu " + std::to_string(status) + " döndü");
  return std::string(body);
}

}  // namespace curl_detail

std::expected<Command, std::string> curl_command(std::string_view url,
                                                 SystemProxySettings& proxy_settings) {
  // curl honours "-q" only as its first argument; it then ignores the user's curlrc, which could
  // change the options below.
  Command c{std::string(kCurlPath), {"-q"}};
  if (starts_with_ignoring_case(url, "https://")) {
    c.arg("--proto").arg("=https").arg("--proto-redir").arg("=https");
  } else if (https::curl_detail::is_loopback_http(url)) {
    // This machine only, never through a proxy; a redirect may lead to https only.
    c.arg("--proto")
        .arg("=http,https")
        .arg("--proto-redir")
        .arg("=https")
        .arg("--noproxy")
        .arg("*");
    // Returning here skips the desktop proxy lookup; `--noproxy *` has already ruled out a proxy
    // from the environment.
    return c;
  } else {
    return std::unexpected("yalnız https adreslerine istek gönderilir");
  }
  // A `--proxy` argument would override the variables, so none is added when they are set.
  if (proxy_in_environment()) return c;
  if (auto reading = proxy_settings.read()) {
    if (auto proxy = proxy_from_reading(*reading)) c.arg("--proxy").arg(*proxy);
  }
  return c;
}

std::expected<Command, std::string> curl_command(std::string_view url) {
  return curl_command(url, desktop_proxy_settings());
}

std::expected<std::string, std::string> post_json(std::string_view url, std::string_view body,
                                                  SystemProxySettings& proxy_settings) {
  auto command = curl_command(url, proxy_settings);
  if (!command) return std::unexpected(command.error());
  // "@-" makes curl read the body from standard input, and `--data-binary` sends it without
  // stripping newlines. The `-w` text is what `read_reply` expects at the end.
  for (const char* a : {"-s", "--fail", "--connect-timeout", "10", "--max-time", "15", "-X", "POST",
                        "-H", "Content-Type: application/json", "-H", "User-Agent: Corvak",
                        "--data-binary", "@-", "-w", "\n%{http_code}"}) {
    command->arg(a);
  }
  command->arg(std::string(url));
  auto run = run_and_capture(*command, body);
  if (!run) return std::unexpected(run.error());
  if (!run->status.success())
    return std::unexpected("curl error status: " + run->status.describe());
  return https::curl_detail::read_reply(run->out);
}

std::expected<std::string, std::string> post_json(std::string_view url, std::string_view body) {
  return post_json(url, body, desktop_proxy_settings());
}

bool reply_confirms_receipt(std::string_view body) {
  // With exceptions off, broken JSON yields a discarded value, which the object test below
  // refuses.
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return false;
  auto it = j.find("received");
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace corvak::https
