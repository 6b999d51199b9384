#pragma once
// Chooses a clip's position and exposure data among its tags, the telemetry
// subtitle and Sony XML beside it, the GoPro track and the Insta360 trailer.
// Reads, never writes; a source that fails simply gives nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scan/gpmf_track.h"
#include "scan/shooting_settings.h"

namespace corvak::scan {

inline constexpr std::size_t kSidecarTextLimit = 262144;

// The clip's path with the extension "SRT", else "srt"; none for a subtitle itself.
std::optional<std::string> read_subtitle_sidecar(const std::filesystem::path& clip);

// ISO 6709 ("+40.6892-074.0445+010.000/") or a "lat, lon" pair; none unless plausible.
std::optional<GeoPosition> parse_location_text(std::string_view text);

std::optional<GeoPosition> gather_position(const nlohmann::json& tags,
                                           const std::optional<std::string>& subtitle,
                                           const std::optional<GpmfFindings>& gopro);

ShootingSettings gather_shooting_settings(const std::filesystem::path& clip,
                                          const nlohmann::json& tags, const nlohmann::json& streams,
                                          std::optional<double> frame_rate,
                                          const std::optional<std::string>& subtitle,
                                          const std::optional<GpmfFindings>& gopro);

// The exposure settings of a telemetry subtitle (medians over its lines).
ShootingSettings shooting_settings_from_subtitle(std::string_view text);
// The exposure settings of Sony-style XML (`frame_rate` serves the shutter angle).
ShootingSettings shooting_settings_from_sony_xml(std::string_view xml,
                                                 std::optional<double> frame_rate);

}  // namespace corvak::scan
