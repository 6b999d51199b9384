#pragma once
// Estimating how far each camera's clock is off: first from the GPS time
// some cameras record beside their own, else by lining the camera's clips up
// with phone clips (whose clocks the network keeps right) shot at the same
// time and place. Stores nothing; works from the current, already corrected
// capture times.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "onbellek/clock_suggestions.h"

namespace corvak::link {

struct ClockSample {
  std::optional<std::int64_t> gps_time;  // Unix seconds
  bool has_coordinates = false;
  double lat = 0;
  double lon = 0;
  std::int64_t captured_at = 0;  // Unix seconds
  std::int64_t duration_s = 0;
};

// Raw keys holding one of these words belong to phones.
bool is_phone_key(std::string_view raw_key);

// Nearest quarter hour when within a minute of it.
std::int64_t round_gps_estimate(std::int64_t seconds);
// Nearest half hour when within five minutes of it, else the nearest minute.
std::int64_t round_phone_estimate(std::int64_t seconds);

double distance_km(const ClockSample& a, const ClockSample& b);

struct OffsetScore {
  std::int64_t score = 0;
  std::size_t matched = 0;
  std::int64_t median = 0;  // of the matched deltas; the offset itself without any
};
// How well the camera's clips, shifted by `offset`, line up with the phone
// clips (sorted by capture time).
OffsetScore score_clock_offset(const std::vector<ClockSample>& camera,
                               const std::vector<ClockSample>& phones, std::int64_t offset);

struct ClockSuggestion {
  std::int64_t correction = 0;  // seconds to add to the current times
  std::string source;           // "gps" or "telefon"
};
enum class GpsVerdict { Undecided, Right, Suggested };
struct GpsEstimate {
  GpsVerdict verdict = GpsVerdict::Undecided;
  std::int64_t correction = 0;
};
GpsEstimate estimate_from_gps(const std::vector<ClockSample>& camera);
std::optional<std::int64_t> estimate_from_phones(const std::vector<ClockSample>& camera,
                                                 const std::vector<ClockSample>& phones);

// One camera's samples and whether they come from a phone.
struct CameraGroup {
  std::vector<ClockSample> samples;
  bool phone = false;
};
std::optional<ClockSuggestion> suggest_camera_clock(const CameraGroup& group,
                                                    const std::vector<ClockSample>& phones);

// One row per camera, the busiest first.
db::SqlResult<std::vector<onbellek::CameraClockRow>> estimate_camera_clocks(db::Connection& db);
nlohmann::ordered_json to_json(const onbellek::CameraClockRow& row);

}  // namespace corvak::link
