/*
 * Builds the one-line machine description from a few system files, fetched through a reader the
 * caller can replace. Small parsers pick single values out of each text and give nothing for what
 * is missing, blank or not UTF-8. The system name is required; the machine, processor and memory
 * parts are simply left out when unknown.
 */
#include "app/system_description.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "runtime/files.h"
#include "runtime/text.h"

namespace corvak::app {
namespace {

// The text's lines, without their line feeds; none after a final one.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them. "a\n\nb\n" gives "a", "" and
  // "b".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, (end == std::string::npos ? text.size() : end) - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The trimmed text when valid UTF-8 and not empty.
std::optional<std::string> usable(std::optional<std::string> text) {
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::string trimmed(trim_white(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The '=' must follow the name directly, so asking for NAME does not match a NAME_X line. The
// first matching line decides, even when its value turns out unusable.
std::optional<std::string> os_release_value(const std::string& text, std::string_view name) {
  for (const std::string_view line : lines_of(text)) {
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=') continue;
    std::string_view value = trim_white(line.substr(name.size() + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      // Only a matching pair of quotes is removed; the size check keeps a lone quote from counting
      // as both ends.
      value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return usable(out);
  }
  return std::nullopt;
}

// Splits at the first colon, so later colons stay in the value. With several processors listed,
// the first one's model is taken.
std::optional<std::string> field_after_colon(const std::string& text, std::string_view name) {
  for (const std::string_view line : lines_of(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trim_white(line.substr(0, colon)) != name) continue;
    return usable(std::string(line.substr(colon + 1)));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> whole_gibibytes(const std::string& meminfo) {
  auto field = field_after_colon(meminfo, "MemTotal");
  if (!field) return std::nullopt;
  std::string_view v = *field;
  if (!v.ends_with(" kB")) return std::nullopt;
  v.remove_suffix(3);
  v = trim_white(v);
  std::uint64_t kib = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), kib);
  // The whole field must be digits, and the bound keeps the shift below from overflowing.
  // "16384000 kB" is 15.625 GiB and gives 15, as the division rounds down.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || kib > (UINT64_MAX >> 10))
    return std::nullopt;
  return (kib << 10) >> 30;
}

}  // namespace

std::string describe_system(const SystemFileReader& read) {
  const auto release = read("/etc/os-release");
  std::optional<std::string> name;
  if (release) {
    name = os_release_value(*release, "PRETTY_NAME");
    if (!name) {
      auto base = os_release_value(*release, "NAME");
      auto version = os_release_value(*release, "VERSION_ID");
      if (base) name = version ? *base + " " + *version : *base;
    }
  }
  if (!name) return std::string(kUnknownSystem);
  std::vector<std::string> parts{"Linux " + *name};
  const auto vendor = usable(read("/sys/class/dmi/id/sys_vendor"));
  const auto product = usable(read("/sys/class/dmi/id/product_name"));
  // A vendor is used only together with a product. "Acme" and "Box 3" give "Acme Box 3", while a
  // product already named "Acme Box 3" stays as it is.
  if (product)
    parts.push_back(vendor && !product->starts_with(*vendor) ? *vendor + " " + *product : *product);
  if (auto cpu = read("/proc/cpuinfo")) {
    if (auto model = field_after_colon(*cpu, "model name")) parts.push_back(*model);
  }
  if (auto mem = read("/proc/meminfo")) {
    if (auto gb = whole_gibibytes(*mem)) parts.push_back(std::to_string(*gb) + " GB");
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

std::string describe_system() {
  return describe_system([](const std::filesystem::path& file) -> std::optional<std::string> {
    auto text = read_whole_file(file);
    if (!text) return std::nullopt;
    return std::string(*text);
  });
}

}  // namespace corvak::app
