#pragma once
// Telling the user once when a camera's clock seems off: the editing link
// estimates, from clips that overlap others, how far each camera's clock is
// from the rest; a suggestion that differs from what is applied becomes an
// in-app notice, and is remembered so that the same suggestion (within a
// minute) is not announced again after every import.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::onbellek {

// One camera's clock as the editing link estimates it.
struct CameraClockRow {
  std::string ad;                              // display name
  std::int64_t fark = 0;                       // the offset in seconds now applied
  std::optional<std::int64_t> oneri;           // the suggested offset in seconds
  std::string anahtar{};                       // the camera's smallest raw key
  std::int64_t adet = 0;                       // its clips that count for clocks
  std::optional<std::string> oneri_kaynagi{};  // "gps" or "telefon", with `oneri`
  bool operator==(const CameraClockRow&) const = default;
};

using CameraClockEstimator =
    std::function<std::expected<std::vector<CameraClockRow>, std::string>(db::Connection&)>;

inline constexpr std::string_view kClockSuggestionPrefix = "plugin.link.saat_oneri.";
// Display names that differ only in ASCII letter case share one memory.
std::string clock_suggestion_key(std::string_view display_name);

// Records the notices of the rows in order, with the caller holding the lock;
// the first failure is logged and ends the suggestions. Gives the number of
// notices recorded.
std::size_t record_clock_suggestions(db::Connection& db, const CameraClockEstimator& estimate);

}  // namespace corvak::onbellek
