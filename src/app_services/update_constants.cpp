/*
 * Keeps one process-wide set of update settings, starting from the build's macros and replaceable
 * from a JSON file. Readers get a copy taken under the mutex, so they see the four values of one
 * set together. A load fills its own copy and publishes it at the end.
 */
#include "app_services/update_constants.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#ifndef CORVAK_UPDATE_FEED_URL
#define CORVAK_UPDATE_FEED_URL ""
#endif
#ifndef CORVAK_UPDATE_HOST
#define CORVAK_UPDATE_HOST ""
#endif
#ifndef CORVAK_UPDATE_PUBLIC_KEY
#define CORVAK_UPDATE_PUBLIC_KEY ""
#endif
#ifndef CORVAK_UPDATE_LABEL
#define CORVAK_UPDATE_LABEL ""
#endif

namespace corvak::app_services {
namespace {
std::mutex g_mutex;
UpdateConstants g_constants{CORVAK_UPDATE_FEED_URL, CORVAK_UPDATE_HOST, CORVAK_UPDATE_PUBLIC_KEY,
                            CORVAK_UPDATE_LABEL};
}  // namespace

UpdateConstants update_constants() {
  std::lock_guard lock(g_mutex);
  return g_constants;
}

std::expected<void, std::string> load_update_constants_for_tests(
    const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  // With exceptions off, malformed JSON yields a discarded value, which is_object() rejects along
  // with arrays and scalars.
  const auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::unexpected(file.string() + " is not a JSON object");
  // Starts from the current set, so a second load builds on the first. The mutex isn't recursive
  // and update_constants() takes it, so it can't be held across this call.
  UpdateConstants next = update_constants();
  const std::pair<const char*, std::string*> keys[] = {{"feed_url", &next.feed_url},
                                                       {"host", &next.host},
                                                       {"public_key", &next.public_key},
                                                       {"label", &next.label}};
  for (const auto& [name, value] : j.items()) {
    const auto known = std::ranges::find(keys, name, &std::pair<const char*, std::string*>::first);
    // A misspelt key would leave the build's value in place and the test
    // would fail far from the cause.
    if (known == std::end(keys))
      return std::unexpected(file.string() + ": unknown key \"" + name + "\"");
    if (!value.is_string())
      return std::unexpected(file.string() + ": \"" + name + "\" is not a string");
    *known->second = value.get<std::string>();
  }
  // Reached after every key has passed, so a file with one bad key changes nothing.
  std::lock_guard lock(g_mutex);
  g_constants = std::move(next);
  return {};
}

}  // namespace corvak::app_services
