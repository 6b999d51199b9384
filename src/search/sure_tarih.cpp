// The durations and East Asian dates of query conditions.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "search/sorgu.h"
#include "search/sorgu_sayilar.h"

namespace corvak::search {
namespace {

struct DurationUnit {
  std::string_view word;  // folded
  std::int64_t factor;
};
// A unit must match a whole row, not a prefix, so each accepted spelling needs its own folded
// entry.
constexpr DurationUnit kUnits[] = {
    {"s", 1},        {"sn", 1},        {"sec", 1},        {"sek", 1},      {"seg", 1},
    {"secs", 1},     {"second", 1},    {"seconds", 1},    {"saniye", 1},   {"sekunde", 1},
    {"sekunden", 1}, {"seconde", 1},   {"secondes", 1},   {"segundo", 1},  {"segundos", 1},
    {"秒", 1},       {"초", 1},        {"m", 60},         {"dk", 60},      {"min", 60},
    {"mins", 60},    {"minute", 60},   {"minutes", 60},   {"minuten", 60}, {"minuto", 60},
    {"minutos", 60}, {"dakika", 60},   {"分", 60},        {"분", 60},      {"h", 3600},
    {"hr", 3600},    {"hrs", 3600},    {"sa", 3600},      {"std", 3600},   {"hour", 3600},
    {"hours", 3600}, {"hora", 3600},   {"horas", 3600},   {"heure", 3600}, {"heures", 3600},
    {"saat", 3600},  {"stunde", 3600}, {"stunden", 3600}, {"時間", 3600},  {"시간", 3600},
};

// A number without a unit counts as seconds; an unknown unit gives nothing, so the whole duration
// is refused.
std::optional<std::int64_t> unit_factor(std::string_view unit) {
  if (unit.empty()) return 1;
  for (const DurationUnit& row : kUnits) {
    if (row.word == unit) return row.factor;
  }
  return std::nullopt;
}

// Reads "2:30" as 2 * 60 + 30 = 150. Seconds stop at 59, so "2:75" gives nothing, and a second
// colon fails the digit check in signed_number.
std::optional<std::int64_t> minutes_and_seconds(std::string_view value, std::size_t colon) {
  const auto minutes = signed_number(value.substr(0, colon));
  const auto seconds = signed_number(value.substr(colon + 1));
  if (!minutes || !seconds || *minutes < 0 || *seconds < 0 || *seconds > 59) return std::nullopt;
  // Checked before multiplying, since signed overflow is undefined.
  if (*minutes > (std::numeric_limits<std::int64_t>::max() - *seconds) / 60) return std::nullopt;
  return *minutes * 60 + *seconds;
}

}  // namespace

std::optional<std::int64_t> parse_duration(std::string_view value) {
  const std::string folded = fold_case_turkish(dil_kaydi::unicode::trim_white(value));
  if (folded.empty()) return std::nullopt;
  if (const std::size_t colon = folded.find(':'); colon != std::string::npos) {
    return minutes_and_seconds(folded, colon);
  }
  std::size_t end = 0;
  while (end < folded.size() &&
         ((folded[end] >= '0' && folded[end] <= '9') || folded[end] == ',' || folded[end] == '.')) {
    ++end;
  }
  std::string number = folded.substr(0, end);
  // std::from_chars knows only the dot as decimal point. With the comma replaced, "1,5dk" reads as
  // 1.5, times 60, which is 90 seconds.
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  if (number.find_first_of("0123456789") == std::string::npos) return std::nullopt;
  double amount = 0;
  const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), amount);
  // The number must be used up: "1.5.2" stops at the second dot and is refused.
  if (error != std::errc() || stop != number.data() + number.size()) return std::nullopt;
  const auto factor = unit_factor(std::string_view(folded).substr(end));
  if (!factor) return std::nullopt;
  const double seconds = std::round(amount * static_cast<double>(*factor));
  // 2^63 is the first double no signed 64-bit count holds.
  if (!std::isfinite(seconds) || seconds >= 0x1p63) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

// Collects digits until a marker names them as year, month or day, then checks the range of that
// part. Parts may come in any order, and a missing one stays null.
std::optional<CjkDate> parse_cjk_date(std::string_view word) {
  CjkDate date;
  std::string digits;
  bool any_part = false;
  for (std::size_t at = 0; at < word.size();) {
    char32_t c = dil_kaydi::unicode::next_scalar(word, at);
    // Fullwidth digits become ASCII so that unsigned_number can read them.
    if (c >= 0xFF10 && c <= 0xFF19) c = U'0' + (c - 0xFF10);
    if (c >= U'0' && c <= U'9') {
      // At most nine digits are gathered for a part; a tenth refuses the word.
      if (digits.size() == 9) return std::nullopt;
      digits.push_back(static_cast<char>(c));
      continue;
    }
    if (digits.empty()) return std::nullopt;
    const auto value = unsigned_number(digits);
    std::optional<std::uint32_t>* part = nullptr;
    std::uint64_t low = 0, high = 0;
    if (c == U'年' || c == U'년') {
      if (digits.size() != 4) return std::nullopt;
      part = &date.year, low = 1990, high = 2100;
    } else if (c == U'月' || c == U'월') {
      part = &date.month, low = 1, high = 12;
    } else if (c == U'日' || c == U'일') {
      part = &date.day, low = 1, high = 31;
    } else {
      return std::nullopt;
    }
    // Each part may appear once, so "3月4月" is refused.
    if (part->has_value() || !value || *value < low || *value > high) return std::nullopt;
    *part = static_cast<std::uint32_t>(*value);
    any_part = true;
    digits.clear();
  }
  // Digits left without a marker refuse the word, which keeps a plain "2023" out of
  // east_asian_date.
  if (!digits.empty() || !any_part) return std::nullopt;
  return date;
}

}  // namespace corvak::search
