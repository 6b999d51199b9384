#pragma once
// Comparing the application's version texts ("0.9.1", "v1.2.0-beta.2+build5").
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvak::app_services {

// Leading blanks and lowercase "v"s and build metadata after "+" are ignored.
// The core is major.minor[.patch] in decimal (parts after the third are
// ignored); a core that does not read that way counts as 0.0.0. With equal
// cores a release is newer than any pre-release (after "-"), whose
// dot-separated identifiers compare numerically when both are numbers,
// numbers before words, words byte by byte, and fewer identifiers first.
// Negative, zero or positive as a is older than, equal to or newer than b.
int compare_versions(std::string_view a, std::string_view b);

// Decimal digits with at most one leading "+", fitting 64 bits (a version
// part, a stored time).
std::optional<std::uint64_t> plain_decimal(std::string_view text);

}  // namespace corvak::app_services
