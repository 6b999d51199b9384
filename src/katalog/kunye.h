#pragma once
// One clip's technical detail for the clip card: what the catalogue row knows
// of time, place and shooting settings, and a fresh look at the file's
// streams. The timecode of every clip and the exposure of Insta360 clips are
// filled in once while doing so; the catalogue is never locked while ffprobe
// or the trailer reader runs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/camera_clocks.h"
#include "db/sqlite.h"
#include "runtime/guarded.h"
#include "runtime/json_fields.h"

namespace corvak::katalog {

struct VideoInfo {
  std::optional<std::string> kodek, profil, renk_uzayi, tarama;
  bool operator==(const VideoInfo&) const = default;
};

struct AudioTrack {
  std::optional<std::string> kodek;
  std::uint32_t kanal = 0;
  std::uint32_t hz = 0;
  std::optional<std::uint32_t> bit;
  bool operator==(const AudioTrack&) const = default;
};

struct ClipStreams {
  std::optional<VideoInfo> video;
  std::vector<AudioTrack> audio;
  bool gopro_track = false;
};

struct ClipDetail {
  std::optional<std::string> timecode, pix_fmt, color_transfer;
  std::optional<double> lat, lon;
  std::optional<std::string> yer;
  std::optional<std::int64_t> iso;
  std::optional<double> enstantane_sn, diyafram, odak_mm;
  std::optional<bool> odak_esdeger;
  std::optional<std::string> lens;
  std::optional<std::int64_t> eklenme, cekim_ani;
  bool cekim_ani_duvar = false;
  std::int64_t saat_farki = 0;
  std::optional<VideoInfo> goruntu;
  std::vector<AudioTrack> ses;
};

CORVAK_JSON_WRITER(VideoInfo, kodek, profil, renk_uzayi, tarama)
CORVAK_JSON_WRITER(AudioTrack, kodek, kanal, hz, bit)
void to_json(nlohmann::ordered_json& j, const ClipDetail& d);

// A text member, trimmed; none when missing, not a text, blank or exactly "unknown".
std::optional<std::string> stream_text_field(const nlohmann::json& stream, std::string_view field);
// The next audio stream from `position` on; `position` moves past it.
std::optional<AudioTrack> next_audio_track(const nlohmann::json& streams, std::size_t& position);
// From ffprobe's -show_streams JSON output.
ClipStreams clip_streams_from_output(const nlohmann::json& output);
// ffprobe run on the path at low priority; none when it cannot run, fails or
// prints something that is not JSON.
std::optional<ClipStreams> probe_clip_streams(const std::filesystem::path& path,
                                              const std::string& ffprobe);
// The trailer's exposure when finite, above 0 and at most 60 seconds.
std::optional<double> insta360_exposure_seconds(const std::filesystem::path& path);

struct ClipDetailSources {
  Guarded<db::Connection>* catalogue = nullptr;
  std::string ffprobe;               // the program path
  db::CameraClock* clock = nullptr;  // none: no offsets
};

std::expected<ClipDetail, std::string> clip_detail(const ClipDetailSources& sources,
                                                   std::int64_t id, std::string_view dil);

}  // namespace corvak::katalog
