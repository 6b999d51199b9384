#pragma once
// Date-time texts as cameras and ffprobe write them: 2024-03-15T14:25:30.000000Z.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvak::scan {

// Unix seconds; the text's own zone offset (from index 19) is taken off.
std::optional<std::int64_t> parse_timestamp_utc(std::string_view text);
// Seconds east of UTC of the zone part ("Z", "+03:00", "-0530"); 0 when absent or out of range.
std::int64_t parse_zone_offset(std::string_view text);
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace corvak::scan
