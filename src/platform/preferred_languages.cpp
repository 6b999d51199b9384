/*
 * Collects the user's locale names from the environment in order of precedence, dropping empty
 * ones but keeping repeats, so a language set in two variables appears twice.
 */
#include "platform/preferred_languages.h"

#include <cstdlib>
#include <string_view>

namespace corvak {
inline namespace platform {
namespace {

void add_locale(std::vector<std::string>& out, std::string_view locale) {
  // Without a '.' or '@' the search gives npos and the whole name stays; "fr_CA.UTF-8" becomes
  // "fr_CA".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (!locale.empty()) out.emplace_back(locale);
}

}  // namespace

std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (true) {
      const std::size_t colon = rest.find(':');
      add_locale(out, rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name)) add_locale(out, value);
  }
  return out;
}

}  // namespace platform
}  // namespace corvak
