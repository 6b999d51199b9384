#pragma once
// Which addresses the page may hand to the desktop: web addresses only on
// the allowed hosts, mail drafts only to the support address with a subject
// and a body.
#include <array>
#include <string_view>

namespace corvak::app_services {

// The product's web site and the maps service a clip's place links to.
inline constexpr std::array<std::string_view, 2> kAllowedWebHosts = {"corvak.app",
                                                                     "www.openstreetmap.org"};

bool is_allowed_web_address(std::string_view url);
bool is_valid_mail_draft(std::string_view url);

}  // namespace corvak::app_services
