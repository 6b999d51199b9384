/*
 * Runs gsettings, sorts its listing line by line into a map, and builds the HTTPS and SOCKS
 * entries from that map. The parser is separate from the process call, so it works on any listing
 * text. A failed run gives nothing, while a listing that lacks the expected keys gives both kinds
 * switched off.
 */
#include "platform/proxy_settings.h"

#include "platform/child_process.h"
#include "runtime/text.h"

namespace corvak {
inline namespace platform {
namespace {

// GVariant text of a string ('host' or "host" with backslash escapes), or a
// number as it stands.
std::string unquote(std::string_view value) {
  value = trim_white(value);
  // A lone quote is both front and back; the size check keeps it from being cut as a pair.
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

ProxyReading proxy_reading_from_gsettings(std::string_view listing) {
  std::map<std::string, std::string> values;  // "schema key" -> value
  while (!listing.empty()) {
    const size_t nl = listing.find('\n');
    std::string_view line = listing.substr(0, nl);
    listing = nl == std::string_view::npos ? std::string_view{} : listing.substr(nl + 1);
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    // The second blank ends the map key, and later blanks stay in the value:
    // "org.gnome.system.proxy.https port 8080" stores "8080" under "org.gnome.system.proxy.https
    // port".
    values[std::string(line.substr(0, second))] = unquote(line.substr(second + 1));
  }
  auto get = [&](const char* k) {
    auto it = values.find(k);
    return it == values.end() ? std::string() : it->second;
  };
  const bool manual = get("org.gnome.system.proxy mode") == "manual";
  ProxyReading reading;
  for (auto [kind, schema] : {std::pair{"HTTPS", "org.gnome.system.proxy.https"},
                              std::pair{"SOCKS", "org.gnome.system.proxy.socks"}}) {
    const std::string host = get((std::string(schema) + " host").c_str());
    const std::string port = get((std::string(schema) + " port").c_str());
    // Only the manual mode switches a kind on. The host below is reported in either case, so a
    // filled "HTTPSProxy" alone does not mean that the proxy is in use.
    reading[std::string(kind) + "Enable"] = manual && !host.empty() ? "1" : "0";
    reading[std::string(kind) + "Proxy"] = host;
    // Port 0 means "not set" in these settings.
    if (!port.empty() && port != "0") reading[std::string(kind) + "Port"] = port;
  }
  return reading;
}

GnomeProxySettings::GnomeProxySettings(std::string gsettings) : gsettings_(std::move(gsettings)) {}

std::optional<ProxyReading> GnomeProxySettings::read() {
  auto run = run_and_capture(Command{gsettings_, {"list-recursively", "org.gnome.system.proxy"}});
  // No gsettings, or no such schema (not a GNOME desktop): no system proxy.
  if (!run || !run->status.success()) return std::nullopt;
  return proxy_reading_from_gsettings(utf8_lossy(run->out));
}

}  // namespace platform
}  // namespace corvak
