#pragma once
// The user's preferred languages, most preferred first, as language tags
// ("fr_CA", "en"): the entries of LANGUAGE, then LC_ALL, LC_MESSAGES and LANG,
// each without its ".codeset" and "@modifier".
#include <string>
#include <vector>

namespace corvak {
inline namespace platform {

std::vector<std::string> preferred_languages();

}  // namespace platform
}  // namespace corvak
