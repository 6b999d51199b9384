#pragma once
// The set-aside text of this run: the path of a damaged catalogue that the
// opening moved away at start-up, stored at most once per run.
#include <optional>
#include <string>

namespace corvak::isler {

void set_corrupt_catalogue_text(std::string path);
std::optional<std::string> corrupt_catalogue_text();

}  // namespace corvak::isler
