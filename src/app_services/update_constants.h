#pragma once
// The build's update settings: the feed's address, the package host, the
// maker's Ed25519 verification key (64 hex digits) and the signature's domain
// label. Empty means no feed and no package verifies. corvak-driver (or corvak
// under CORVAK_TEST_HOOKS=1) may replace them from the JSON file named by
// CORVAK_DRIVER_CONSTANTS.
#include <expected>
#include <filesystem>
#include <string>

namespace corvak::app_services {

struct UpdateConstants {
  std::string feed_url;
  std::string host;
  std::string public_key;
  std::string label;
};

UpdateConstants update_constants();
// Keys "feed_url", "host", "public_key" and "label", each a string; a key left
// out keeps the build's value. Another key or value is an error and changes nothing.
std::expected<void, std::string> load_update_constants_for_tests(const std::filesystem::path& file);

}  // namespace corvak::app_services
