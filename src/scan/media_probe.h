#pragma once
// One video file through ffprobe into a MediaProbe: size as displayed, codec,
// rates, capture time and zone, position, settings, camera and LOG profile.
// The probe never fails as a call: a failure class says what went wrong.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvak::scan {

enum class ProbeFailure { None, ToolMissing, BadMedia, NotNow };
enum class FocalKind { Unknown, Actual, Equivalent35mm };
enum class FrameRateKind { Unknown, Constant, Variable };

inline constexpr std::uint64_t kCatalogueProbeSeconds = 60;

struct MediaProbe {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> width, height;
  std::optional<double> fps;
  std::optional<std::int64_t> captured_at;
  std::optional<std::int64_t> container_time;
  std::optional<std::int64_t> gps_saati;
  std::optional<std::int64_t> rotation;
  std::optional<std::int64_t> audio_channels;
  std::optional<double> lat, lon;
  std::optional<std::int64_t> iso;
  std::optional<double> enstantane_sn;
  std::optional<double> diyafram;
  std::optional<double> odak_mm;
  std::optional<std::string> lens;
  FocalKind odak_esdeger = FocalKind::Unknown;
  std::optional<std::string> codec;
  std::optional<std::string> camera_raw;
  std::optional<std::string> brand;
  std::optional<std::string> pix_fmt;
  std::optional<std::string> color_transfer;
  std::optional<std::string> timecode;
  std::optional<std::int32_t> cekim_saat_dilimi;
  std::optional<std::uint32_t> video_akisi, ses_akisi;
  FrameRateKind kare_hizi_degisken = FrameRateKind::Unknown;
  ProbeFailure failure = ProbeFailure::None;
};

MediaProbe probe_media(const std::filesystem::path& path);
// The same with a given ffprobe program (tests hand in missing or fake ones).
MediaProbe probe_media_using(const std::filesystem::path& path, const std::string& ffprobe);
// Everything after the ffprobe run, over its parsed JSON output.
MediaProbe media_probe_from_json(const std::filesystem::path& path, const nlohmann::json& output);

std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> select_streams(
    const nlohmann::json& streams);
const nlohmann::json* primary_video_stream(const nlohmann::json& streams);
bool is_selectable_video_stream(const nlohmann::json& stream);
std::int64_t stream_rotation(const nlohmann::json& stream);
std::int64_t total_audio_channels(const nlohmann::json& streams);
std::optional<double> parse_frame_rate(std::string_view text);
FrameRateKind frame_rate_varies(std::optional<double> average, std::optional<double> real,
                                std::optional<std::int64_t> duration_ms);
// The container time of a QuickTime creation date with a valid zone suffix, and that zone.
std::optional<std::pair<std::int64_t, std::int32_t>> quicktime_creation_date(std::string_view text);
// The local time in a file name such as VID_20240315_142530.mp4, as Unix seconds.
std::optional<std::int64_t> file_name_time(std::string_view file_name);
// {format.tags} with every stream's tags added where the map holds no non-empty text.
nlohmann::json merged_tag_map(const nlohmann::json& output);

}  // namespace corvak::scan
