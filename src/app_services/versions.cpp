#include "app_services/versions.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace corvak {
namespace {

struct Version {
  std::array<std::uint64_t, 3> numbers{};
  std::string_view suffix;
};

Version parse(std::string_view text) {
  Version v;
  std::size_t at = 0;
  for (std::size_t part = 0; part < 3 && at < text.size(); ++part) {
    std::uint64_t value = 0;
    bool overflow = false;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text[at] - '0');
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      value = overflow ? 0 : value * 10 + digit;
      ++at;
    }
    v.numbers[part] = value;
    if (at < text.size() && text[at] == '.' && part < 2) {
      ++at;
    } else {
      break;
    }
  }
  v.suffix = text.substr(at);
  return v;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const Version va = parse(a), vb = parse(b);
  for (std::size_t i = 0; i < 3; ++i) {
    if (va.numbers[i] != vb.numbers[i]) return va.numbers[i] < vb.numbers[i] ? -1 : 1;
  }
  if (va.suffix == vb.suffix) return 0;
  if (va.suffix.empty()) return 1;
  if (vb.suffix.empty()) return -1;
  return va.suffix < vb.suffix ? -1 : 1;
}

}  // namespace corvak
