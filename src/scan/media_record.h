#pragma once
// What the catalogue stores about one media file after a scan: one field per
// column of table `files` that the scan feeds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "scan/media_probe.h"

namespace corvak::scan {

struct MediaRecord {
  std::string path;
  std::string file_name;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> width, height;
  std::optional<std::string> codec;
  std::optional<double> fps;
  std::optional<std::string> camera_raw;
  std::optional<std::int64_t> captured_at;
  std::string signature;
  std::optional<std::string> pix_fmt;
  std::optional<std::int64_t> rotation;
  std::optional<std::string> color_transfer;
  std::optional<double> lat, lon;
  int yetenek_katalog = 1;  // 1 catalogued, 0 cannot be, 2 not decided this time
  std::optional<std::string> yetenek_katalog_neden;
  std::optional<std::int64_t> parti_id;
  std::optional<std::string> timecode;
  std::optional<std::int64_t> audio_channels;
  std::optional<bool> kare_hizi_degisken;
  std::optional<std::int64_t> iso;
  std::optional<double> enstantane_sn;
  std::optional<double> diyafram;
  std::optional<double> odak_mm;
  std::optional<std::string> lens;
  std::optional<std::uint32_t> video_akisi, ses_akisi;
  std::optional<std::int64_t> gps_saati;
  std::optional<bool> odak_esdeger;
  std::optional<std::int32_t> cekim_saat_dilimi;
};

MediaRecord build_media_record(const std::filesystem::path& path, std::int64_t size,
                               std::int64_t mtime, MediaProbe probe,
                               std::optional<std::int64_t> batch_id);

// "brand:<brand>" or "<extension>|<prefix>": the key a user's camera rule maps to a camera.
std::string camera_signature(std::string_view file_name, const std::optional<std::string>& brand);

}  // namespace corvak::scan
