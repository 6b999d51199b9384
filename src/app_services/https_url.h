#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvak::app_services {

// The host of an https address in ASCII lower case, or none: only "https://",
// a host of letters, digits, "-" and "." with no empty label.
std::optional<std::string> https_url_host(std::string_view url);

}  // namespace corvak::app_services
