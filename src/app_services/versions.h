#pragma once
// Comparing the application's version texts ("0.9.1", "1.2.0-beta2").
#include <string_view>

namespace corvak {

// By the numeric major, minor and patch parts (a missing or unreadable part
// counts 0), then by the suffix after them: a release (no suffix) is newer
// than any pre-release of the same numbers, suffixes compare byte by byte.
// Negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace corvak
