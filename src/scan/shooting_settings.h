#pragma once
// A clip's exposure data and the small number readers that fill it. Every
// reader answers none on any problem: the caller goes on with its next source.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::scan {

// Each field is named after the catalogue column it ends in.
struct ShootingSettings {
  std::optional<std::int64_t> iso;
  std::optional<double> enstantane_sn;  // shutter time in seconds
  std::optional<double> diyafram;       // f-number
  std::optional<double> odak_mm;
  bool odak_esdeger = false;  // meaningful only with odak_mm: a 35 mm equivalent
  std::optional<std::string> lens;

  bool operator==(const ShootingSettings&) const = default;
};

struct GeoPosition {
  double lat = 0;
  double lon = 0;
  bool operator==(const GeoPosition&) const = default;
};

// Finite, |lat| <= 90, |lon| <= 180, and not both exactly 0 (a receiver without a fix).
bool is_plausible_position(double lat, double lon);

// The whole text as a float; a leading '+' is allowed (from_chars refuses it).
std::optional<double> parse_float_text(std::string_view text);
// Skips leading letters, "/" and white space, then reads digits and ".": f/2.8 -> 2.8.
std::optional<double> parse_leading_number(std::string_view text);
// "1/50" and "1/50s" -> 0.02; a zero or missing denominator -> none.
std::optional<double> parse_fraction(std::string_view text);
// Entity-decoded, trimmed, 1 to 80 characters and no control characters.
std::optional<std::string> decode_xml_text(std::string_view text);

// Lower median (index (n - 1) / 2 after sorting).
std::optional<double> median_value(std::vector<double> values);
ShootingSettings shooting_settings_from_lists(const std::vector<double>& iso_values,
                                              const std::vector<double>& shutter_values);
ShootingSettings merge_shooting_settings(const ShootingSettings& preferred,
                                         const ShootingSettings& fallback);

}  // namespace corvak::scan
