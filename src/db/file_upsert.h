#pragma once
// Storing what a probe of a file found: one savepoint per file, with per
// column rules for a row that already exists, so a rescan never throws away
// what was known and a camera once set stays.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/place_name_lookup.h"
#include "db/sqlite.h"

namespace corvak::db {

// What the folder scan extracted from one video file.
struct MediaRecord {
  std::string path;
  std::string file_name;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::int64_t> duration_ms, width, height, rotation, audio_channels, iso,
      captured_at, gps_saati, parti_id;
  std::optional<std::string> codec, pix_fmt, color_transfer, timecode, lens, camera_raw,
      yetenek_katalog_neden;
  std::string signature;
  std::optional<double> fps, lat, lon, enstantane_sn, diyafram, odak_mm;
  std::optional<std::uint32_t> video_akisi, ses_akisi;
  std::optional<std::int32_t> cekim_saat_dilimi;
  std::optional<bool> kare_hizi_degisken, odak_esdeger, yetenek_katalog;
};

// A newly catalogued clip, for the opt-in usage counters.
struct MediaEventProperties {
  std::optional<std::string> codec;
  std::optional<std::int64_t> width, height;
  std::optional<std::string> color_transfer, camera_key, file_system_type;
};

struct UpsertServices {
  // The gazetteer; without one the stored place is never touched.
  const PlaceNames* places = nullptr;
  std::function<void(const MediaEventProperties&)> count_new_media;
};

SqlResult<void> upsert_probed_file(Connection& db, const MediaRecord& record, std::int64_t now,
                                   const UpsertServices& services = {});

// The text with Unicode white space removed at both ends.
std::string trim_unicode_white(std::string_view text);

}  // namespace corvak::db
