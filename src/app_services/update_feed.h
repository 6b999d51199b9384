#pragma once
// Asking the maker's update feed whether a newer version is out: one silent
// GET with a fixed user-agent, no redirects, and short time limits.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_services/update_record.h"

namespace corvak::app_services {

std::string update_feed_address();
// The body, when curl ran, ended with 0 and wrote valid UTF-8.
std::optional<std::string> fetch_update_feed(std::string_view address);

enum class CheckOutcome { guncel, ulasilamadi, yeni };
struct CheckResult {
  CheckOutcome outcome = CheckOutcome::ulasilamadi;
  std::optional<GuncellemeBilgisi> record;  // for yeni
};
// Against the running version.
CheckResult check_update_feed();

}  // namespace corvak::app_services
