#include "platform/user_defaults.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "runtime/log.h"

namespace corvak {

std::filesystem::path user_defaults_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules ignore relative values.
  const std::filesystem::path base = config != nullptr && config[0] == '/'
                                         ? std::filesystem::path(config)
                                         : home_dir() / ".config";
  return base / "corvak" / "defaults.json";
}

std::optional<std::string> read_user_default_string(std::string_view key) {
  std::ifstream in(user_defaults_file(), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace corvak
