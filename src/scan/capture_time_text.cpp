/*
 * Turns a date-time text into Unix seconds by reading numbers at fixed positions, counting the
 * days up to the date and taking off the zone offset that follows the seconds. parse_timestamp_utc
 * drives the other functions, and no state is kept between calls.
 */
#include "scan/capture_time_text.h"

#include <charconv>

namespace corvak::scan {

namespace {

// The whole part must be a number. `from` must lie within the text, as substr throws beyond its
// end; the caller's length check sees to that.
std::optional<std::int64_t> field(std::string_view text, std::size_t from, std::size_t length) {
  auto part = text.substr(from, length);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years run from March here, which puts the leap day last: 2024-02-29 becomes day 365, counted
  // from zero, of year 2023.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days; 719468 moves day zero from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> parse_timestamp_utc(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  auto year = field(text, 0, 4), month = field(text, 5, 2), day = field(text, 8, 2);
  auto hour = field(text, 11, 2), minute = field(text, 14, 2), second = field(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  auto days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - parse_zone_offset(text.substr(19));
}

std::int64_t parse_zone_offset(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  // The loop above has passed any fraction, so ".000000Z" stops at the Z and gives 0, while
  // ".5+03:00" goes on to the sign.
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return 0;
  const std::int64_t sign = text[i] == '-' ? -1 : 1;
  int digits[4];
  int count = 0;
  for (++i; i < text.size() && count < 4; ++i)
    if (text[i] >= '0' && text[i] <= '9') digits[count++] = text[i] - '0';
  if (count < 2) return 0;
  const int hours = digits[0] * 10 + digits[1];
  // Minutes count only when all four digits are there: "+0530" gives 19800, "+03" gives 10800.
  const int minutes = count == 4 ? digits[2] * 10 + digits[3] : 0;
  if (hours > 14 || minutes > 59) return 0;
  return sign * (hours * 3600 + minutes * 60);
}

}  // namespace corvak::scan
