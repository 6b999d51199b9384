/*
 * Extracts the host from an https address by cutting at the first "/", "?" or "#" and accepting a
 * small ASCII set, so callers can compare it with plain string equality.
 */
#include "app_services/https_url.h"

namespace corvak::app_services {

std::optional<std::string> https_url_host(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  const std::string_view host = url.substr(0, url.find_first_of("/?#"));
  if (host.empty() || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string lower;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return std::nullopt;  // also refuses "user@host" and "host:port"
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

}  // namespace corvak::app_services
