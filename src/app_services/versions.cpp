/*
 * Orders two version texts by reducing each to three numbers and an optional pre-release text.
 * Both sides pass through parse, which gives a value for any text, so the comparison has no error
 * path. The cores decide first, then the presence of a pre-release, then its identifiers one by
 * one.
 */
#include "app_services/versions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/file_upsert.h"

namespace corvak::app_services {

std::optional<std::uint64_t> plain_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently: after
    // 1844674407370955161 the digit 5 still fits and 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

struct Version {
  std::array<std::uint64_t, 3> core{};
  std::optional<std::string> prerelease;
};

Version parse(std::string_view raw) {
  const std::string text = db::trim_unicode_white(raw);
  std::string_view view = text;
  while (view.starts_with('v')) view.remove_prefix(1);
  // Cut before the hyphen search, so that a hyphen inside build metadata, as in "1.2.0+a-b",
  // starts no pre-release.
  view = view.substr(0, view.find('+'));
  Version v;
  const auto hyphen = view.find('-');
  if (hyphen != std::string_view::npos) v.prerelease = std::string(view.substr(hyphen + 1));
  const auto parts = split_dots(view.substr(0, hyphen));
  if (parts.size() < 2) return v;
  std::array<std::uint64_t, 3> core{};
  for (std::size_t i = 0; i < std::min<std::size_t>(parts.size(), 3); ++i) {
    const auto value = plain_decimal(parts[i]);
    // v.core is set only once all the parts have been read, so "1.x" stays 0.0.0 and does not
    // become 1.0.0; a pre-release found above is kept.
    if (!value) return v;
    core[i] = *value;
  }
  v.core = core;
  return v;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = plain_decimal(a), nb = plain_decimal(b);
  if (na && nb) return *na == *nb ? 0 : (*na < *nb ? -1 : 1);
  if (na) return -1;
  if (nb) return 1;
  const int bytes = a.compare(b);
  return (bytes > 0) - (bytes < 0);
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const Version va = parse(a), vb = parse(b);
  for (std::size_t i = 0; i < 3; ++i) {
    if (va.core[i] != vb.core[i]) return va.core[i] < vb.core[i] ? -1 : 1;
  }
  // 1.2.0 against 1.2.0-beta gives 1 - 0 = 1, newer; two releases give 0.
  if (!va.prerelease || !vb.prerelease) return (!va.prerelease) - (!vb.prerelease);
  const auto ia = split_dots(*va.prerelease), ib = split_dots(*vb.prerelease);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    if (const int order = compare_identifiers(ia[i], ib[i])) return order;
  }
  return ia.size() == ib.size() ? 0 : (ia.size() < ib.size() ? -1 : 1);
}

}  // namespace corvak::app_services
