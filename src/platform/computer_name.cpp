/*
 * Tries the sources of a name in turn and returns the first usable one. The two parsers work on
 * text alone, while computer_display_name does the reading; a file that cannot be opened or a
 * failed gethostname just falls through to the next source.
 */
#include "platform/computer_name.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "runtime/text.h"

namespace corvak {
inline namespace platform {

std::optional<std::string> pretty_hostname_of(std::string_view machine_info) {
  std::optional<std::string> found;
  std::istringstream lines{std::string(machine_info)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
    std::string value = line.substr(16);
    // The size check keeps a single quote character from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    value = std::string(trim_white(value));
    // The last assignment decides: an empty or invalid one turns an earlier find back into none.
    found =
        value.empty() || !is_valid_utf8(value) ? std::nullopt : std::optional<std::string>(value);
  }
  return found;
}

std::optional<std::string> short_hostname_of(std::string_view host) {
  // "studio.local" gives "studio"; without a dot, find returns npos and substr keeps the whole
  // name.
  const std::string h = utf8_lossy(host.substr(0, host.find('.')));
  if (h.empty()) return std::nullopt;
  return h;
}

std::string computer_display_name(std::string_view fallback) {
  std::ifstream info("/etc/machine-info");
  std::stringstream text;
  text << info.rdbuf();
  if (auto pretty = pretty_hostname_of(text.str())) return *pretty;
  char host[256] = {};
  // The zeroed last byte is held back, so even a cut name stays terminated.
  if (::gethostname(host, sizeof host - 1) == 0)
    if (auto name = short_hostname_of(host)) return *name;
  return std::string(fallback);
}

}  // namespace platform
}  // namespace corvak
