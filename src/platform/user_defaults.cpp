/*
 * Reads and writes single named strings in one JSON file, going to disk on each call and caching
 * nothing. Reader and writer take their path from the same function, so a changed environment
 * moves both. A write loads the whole object, sets one key and puts the new text in place by a
 * rename.
 */
#include "platform/user_defaults.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "runtime/log.h"

namespace corvak {
inline namespace platform {

std::filesystem::path user_defaults_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules ignore relative values.
  const std::filesystem::path base = config != nullptr && config[0] == '/'
                                         ? std::filesystem::path(config)
                                         : home_dir() / ".config";
  // "/tmp/x" gives /tmp/x/corvak/defaults.json; an unset, empty or relative value such as "conf"
  // gives the path under ~/.config.
  return base / "corvak" / "defaults.json";
}

std::optional<std::string> read_user_default_string(std::string_view key) {
  std::ifstream in(user_defaults_file(), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, broken text parses to a discarded value, which is no object, so the next
  // test covers it along with arrays and an empty file.
  const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> write_user_default_string(std::string_view key, std::string_view value) {
  const auto file = user_defaults_file();
  nlohmann::json document = nlohmann::json::object();
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (parsed.is_object()) document = std::move(parsed);
    }
  }
  document[std::string(key)] = std::string(value);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return ec.message();
  // Kept in the target's own folder so that the rename stays within one file system.
  const auto temp = file.parent_path() / (".defaults.json." + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << document.dump(2) << "\n";
    // Flushing brings out a write error, such as a full disk, before the rename can replace the
    // good file.
    if (!out.flush()) return std::string("defaults.json yazılamadı");
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return ec.message();
  }
  return std::nullopt;
}

}  // namespace platform
}  // namespace corvak
