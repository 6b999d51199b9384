/*
 * Turns metadata text and lists of numbers into shooting settings. The parsers give nothing for
 * text they cannot read, the list function filters its values and takes medians, and the merge
 * fills gaps in one set of settings from another. The functions share no state, so each result
 * depends on the arguments alone.
 */
#include "scan/shooting_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "runtime/text.h"

namespace corvak::scan {

// The plus sign is removed because from_chars does not accept one. The rest must be a number to
// its last character: "+2.8" reads, "2.8 mm" does not. Words such as "inf" and "nan" do read, so a
// caller that needs a finite value has to check.
std::optional<double> parse_float_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of one Unicode white-space character at the start of text, or 0.
std::size_t unicode_space_length(std::string_view text) {
  static constexpr std::string_view kMultiByte[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                                    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                                    "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (auto space : kMultiByte)
    if (text.starts_with(space)) return space.size();
  // U+2000 to U+200A
  if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80 &&
      static_cast<unsigned char>(text[2]) >= 0x80 && static_cast<unsigned char>(text[2]) <= 0x8A)
    return 3;
  return 0;
}

// The search goes on after the inserted text, so a replacement is not itself replaced again. The
// text to find must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// The exact pair 0, 0 is refused, but a single zero passes, as in 0, 12.5.
bool is_plausible_position(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 &&
         std::fabs(lon) <= 180 && !(lat == 0 && lon == 0);
}

// Skips letters, slashes and white space, then reads digits and dots and ignores what follows:
// "f/2.8" gives 2.8 and "35 mm" gives 35. A minus sign stops the skipping, so "-5" gives nothing,
// as does "1.2.3".
std::optional<double> parse_leading_number(std::string_view text) {
  while (!text.empty()) {
    if (is_ascii_letter(text[0]) || text[0] == '/') {
      text.remove_prefix(1);
    } else if (auto n = unicode_space_length(text)) {
      text.remove_prefix(n);
    } else {
      break;
    }
  }
  std::size_t run = 0;
  while (run < text.size() && ((text[run] >= '0' && text[run] <= '9') || text[run] == '.')) ++run;
  return parse_float_text(text.substr(0, run));
}

// The numerator must be a bare number, while the denominator may carry a unit: "1/250 s" gives
// 0.004. Requiring a denominator above zero rules out division by zero.
std::optional<double> parse_fraction(std::string_view text) {
  text = trim_white(text);
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto numerator = parse_float_text(trim_white(text.substr(0, slash)));
  auto denominator = parse_leading_number(text.substr(slash + 1));
  if (!numerator || !denominator || !(*denominator > 0)) return std::nullopt;
  return *numerator / *denominator;
}

std::optional<std::string> decode_xml_text(std::string_view text) {
  std::string out(trim_white(text));
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  // The ampersand comes last so that text is decoded once: "&amp;lt;" becomes "&lt;" and not "<".
  replace_all(out, "&amp;", "&");
  if (out.empty() || !is_valid_utf8(out)) return std::nullopt;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    // Continuation bytes are not counted, so the limit of 80 below is in characters, not bytes.
    if ((c & 0xC0) != 0x80) ++characters;
    // Refuses control characters, including a tab or line break left inside the trimmed text.
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < out.size()) {
      auto next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return std::nullopt;
    }
  }
  if (characters > 80) return std::nullopt;
  return out;
}

// Gives the lower middle value, not an average, so the result is one that occurs in the list: 100,
// 200, 400 and 800 give 200. Values that are not numbers must be filtered out beforehand, as they
// would break the sort order.
std::optional<double> median_value(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

// Values out of range are dropped before the median, so they cannot shift it, and the range also
// keeps the later conversion to an integer within bounds. A list with nothing left leaves its
// field unset.
ShootingSettings shooting_settings_from_lists(const std::vector<double>& iso_values,
                                              const std::vector<double>& shutter_values) {
  std::vector<double> isos;
  for (double v : iso_values)
    if (std::isfinite(v) && v >= 25 && v <= 409600) isos.push_back(std::round(v));
  std::vector<double> shutters;
  for (double v : shutter_values)
    if (std::isfinite(v) && v > 0 && v <= 60) shutters.push_back(v);
  ShootingSettings settings;
  if (auto iso = median_value(std::move(isos))) settings.iso = static_cast<std::int64_t>(*iso);
  settings.enstantane_sn = median_value(std::move(shutters));
  return settings;
}

ShootingSettings merge_shooting_settings(const ShootingSettings& preferred,
                                         const ShootingSettings& fallback) {
  ShootingSettings out;
  out.iso = preferred.iso ? preferred.iso : fallback.iso;
  out.enstantane_sn = preferred.enstantane_sn ? preferred.enstantane_sn : fallback.enstantane_sn;
  out.diyafram = preferred.diyafram ? preferred.diyafram : fallback.diyafram;
  // The length and its flag are taken from the same side, so the flag describes the length it came
  // with. If neither side has a length, the flag is false whatever the inputs say.
  const ShootingSettings& focal = preferred.odak_mm ? preferred : fallback;
  out.odak_mm = focal.odak_mm;
  out.odak_esdeger = focal.odak_mm ? focal.odak_esdeger : false;
  out.lens = preferred.lens ? preferred.lens : fallback.lens;
  return out;
}

}  // namespace corvak::scan
