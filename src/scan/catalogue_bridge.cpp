#include "scan/catalogue_bridge.h"

#include <memory>

#include "app/outcome_counts.h"
#include "platform/volume_answers.h"
#include "runtime/usage_counts.h"
#include "scan/camera_identification.h"
#include "scan/place_names.h"
#include "scan/scan_environment.h"

namespace corvak::scan {

db::MediaRecord to_catalogue_record(const MediaRecord& r) {
  db::MediaRecord d;
  d.path = r.path;
  d.file_name = r.file_name;
  d.size = r.size;
  d.mtime = r.mtime;
  d.duration_ms = r.duration_ms;
  d.width = r.width;
  d.height = r.height;
  d.rotation = r.rotation;
  d.audio_channels = r.audio_channels;
  d.iso = r.iso;
  d.captured_at = r.captured_at;
  d.gps_saati = r.gps_saati;
  d.parti_id = r.parti_id;
  d.codec = r.codec;
  d.pix_fmt = r.pix_fmt;
  d.color_transfer = r.color_transfer;
  d.timecode = r.timecode;
  d.lens = r.lens;
  d.camera_raw = r.camera_raw;
  d.yetenek_katalog_neden = r.yetenek_katalog_neden;
  d.signature = r.signature;
  d.fps = r.fps;
  d.lat = r.lat;
  d.lon = r.lon;
  d.enstantane_sn = r.enstantane_sn;
  d.diyafram = r.diyafram;
  d.odak_mm = r.odak_mm;
  d.video_akisi = r.video_akisi;
  d.ses_akisi = r.ses_akisi;
  d.cekim_saat_dilimi = r.cekim_saat_dilimi;
  d.kare_hizi_degisken = r.kare_hizi_degisken;
  d.odak_esdeger = r.odak_esdeger;
  // 2 means "not decided this time": the row keeps what it had.
  if (r.yetenek_katalog != 2) d.yetenek_katalog = r.yetenek_katalog == 1;
  return d;
}

std::optional<std::string> ScanCameraIdentifier::identify_camera(
    const std::filesystem::path& path, std::optional<std::int64_t> width,
    std::optional<std::int64_t> height, const std::optional<std::string>& codec) const {
  // A card that stopped answering is left after the stall limit, and at once
  // for its later clips: they stay unnamed until the next pass.
  auto found = std::make_shared<std::optional<std::string>>();
  auto read = [found, path, width, height, codec] {
    *found = corvak::scan::identify_camera(
        path, nullptr, width, height,
        codec ? std::optional<std::string_view>(*codec) : std::nullopt);
  };
  if (!ask_volume(path, std::move(read), [] { return stop_requested(); })) return std::nullopt;
  return *found;
}

namespace {
// Places are asked only for rows with coordinates, and opening a fresh or
// current catalogue asks for none: the place data is read at the first
// question rather than at every start.
class EmbeddedPlacesOnFirstUse final : public db::PlaceNames {
 public:
  std::optional<std::string> place_for_coordinates(std::optional<double> lat,
                                                   std::optional<double> lon) const override {
    return embedded_gazetteer().place_for_coordinates(lat, lon);
  }
};

const EmbeddedPlacesOnFirstUse& embedded_places() {
  static const EmbeddedPlacesOnFirstUse places;
  return places;
}
}  // namespace

db::MigrationServices scan_migration_services() {
  db::MigrationServices services;
  services.places = &embedded_places();
  return services;
}

db::UpsertServices scan_upsert_services() {
  db::UpsertServices services;
  services.places = &embedded_places();
  services.count_new_media = [](const db::MediaEventProperties& m) {
    const auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    app::media_event_properties(view(m.codec), m.width, m.height, view(m.color_transfer),
                                view(m.camera_key), view(m.file_system_type));
  };
  return services;
}

}  // namespace corvak::scan
