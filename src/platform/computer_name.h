#pragma once
// The name people know this computer by: the desktop's pretty host name
// from /etc/machine-info, else the host name up to its first ".".
#include <optional>
#include <string>
#include <string_view>

namespace corvak {
inline namespace platform {

// PRETTY_HOSTNAME of a machine-info text, quotes removed and trimmed; none
// when it is absent, empty or not UTF-8.
std::optional<std::string> pretty_hostname_of(std::string_view machine_info);
// The host name up to its first "."; none when it is empty.
std::optional<std::string> short_hostname_of(std::string_view host);

// The pretty name, else the short host name, else `fallback`.
std::string computer_display_name(std::string_view fallback = "Mac");

}  // namespace platform
}  // namespace corvak
