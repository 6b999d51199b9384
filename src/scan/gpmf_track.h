#pragma once
// The GoPro metadata track (GPMF key-length-value payloads, one per sample):
// first good position, the clip's UTC start time and the exposure streams.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::scan {

inline constexpr std::size_t kGpmfValueLimit = 20000;

struct GpmfFindings {
  bool position_found = false;
  double lat = 0;
  double lon = 0;
  bool start_time_found = false;
  std::int64_t start_time = 0;  // Unix seconds
  std::vector<double> iso_values;
  std::vector<double> shutter_values;
  std::uint64_t sample_index = 0;  // of the sample being parsed
  bool gps_stream_seen = false;
};

using GpmfSample = std::vector<double>;

// From the "streams" array of ffprobe's JSON.
bool has_gpmf_track(const nlohmann::json& streams);
std::optional<GpmfFindings> read_gpmf_track(const std::filesystem::path& clip);

// One payload or container; nesting deeper than 8 levels is ignored.
void parse_gpmf_klv(std::string_view bytes, int depth, GpmfFindings& findings);
// `entry` is a whole entry, header included; `type_text` the last TYPE (for type '?').
std::optional<std::vector<GpmfSample>> read_gpmf_samples(std::string_view entry,
                                                         std::optional<std::string_view> type_text);
void append_scaled_values(std::vector<double>& list, const std::vector<GpmfSample>& samples,
                          const std::vector<double>& scales);
// The co64 body of a sample table, used when it has no stco.
std::optional<std::string_view> find_co64_box(std::string_view stbl);
// Decodes elements of the given letters from `data`; none on an unknown letter or short data.
std::optional<GpmfSample> decode_gpmf_structure(std::string_view data, std::string_view letters);
std::optional<double> decode_gpmf_element(const unsigned char* data, char letter);
// Size of one element of a numeric type letter, or 0.
std::size_t gpmf_element_size(char letter);

}  // namespace corvak::scan
