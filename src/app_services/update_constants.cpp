#include "app_services/update_constants.h"

#include <fstream>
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

namespace corvak {
namespace {
std::mutex g_mutex;
UpdateConstants g_constants{CORVAK_UPDATE_FEED_URL, CORVAK_UPDATE_HOST, CORVAK_UPDATE_PUBLIC_KEY,
                            CORVAK_UPDATE_LABEL};
}  // namespace

UpdateConstants update_constants() {
  std::lock_guard lock(g_mutex);
  return g_constants;
}

std::expected<void, std::string> load_update_constants_for_tests(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  const auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::unexpected(file.string() + " is not a JSON object");
  std::lock_guard lock(g_mutex);
  const std::pair<const char*, std::string*> keys[] = {{"CORVAK_UPDATE_FEED_URL", &g_constants.feed_url},
                                                       {"CORVAK_UPDATE_HOST", &g_constants.host},
                                                       {"CORVAK_UPDATE_PUBLIC_KEY", &g_constants.public_key},
                                                       {"CORVAK_UPDATE_LABEL", &g_constants.label}};
  for (const auto& [key, target] : keys) {
    const auto it = j.find(key);
    if (it != j.end() && it->is_string()) *target = it->get<std::string>();
  }
  return {};
}

}  // namespace corvak
