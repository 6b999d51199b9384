#include "iceaktar/volume_list.h"

#include <set>

#include "app/app_state.h"
#include "makine/gates.h"
#include "runtime/clock.h"

namespace corvak::iceaktar {

VolumeRow phone_volume_row(const PhoneDevice& device, bool link_on) {
  VolumeRow row;
  std::string marker;
  if (!link_on) {
    marker = "#link-kapali";
  } else if (device.kilitli) {
    marker = "#kilitli";
  } else if (!device.katalog) {
    marker = "#okunuyor";
  } else if (!device.apple && device.katalog->empty()) {
    marker = "#ptp";
  }
  row.yol = "iphone:" + device.id + marker;
  row.ad = device.ad;
  row.tur = "telefon";
  if (device.katalog) {
    std::set<std::string> folders;
    for (const auto& f : *device.katalog) {
      ++row.video;
      if (f.boyut > 0) row.video_bayt += static_cast<std::uint64_t>(f.boyut);
      folders.insert(f.klasor);
    }
    row.klasor = folders.size();
  }
  row.bagli = true;
  row.uuid = device.id;
  row.dosya_sistemi = device.apple ? "apple" : "android";
  return row;
}

std::expected<std::vector<VolumeRow>, std::string> collect_volume_rows(app::AppState& state) {
  // df, identities and a new card's walk run before the catalogue lock.
  const VolumeSurvey survey = survey_mounted_volumes();
  // The volumes' files compared with the catalogue are looked at between
  // two holds of the lock, never under it.
  const std::int64_t now = wall_seconds();
  if (auto recorded = record_sightings(state.catalogue, sightings_of(survey), now < 0 ? 0 : now);
      !recorded)
    return std::unexpected(recorded.error());
  std::vector<VolumeRow> rows;
  bool link_on = false;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(db.error());
    rows = discover_volumes(**db, survey);
    link_on = makine::plugin_enabled(**db, "link");
  }
  // A helper that died starts again, link on or not. Its start may wait on
  // the child's exec, and so on a card that hangs: never under the lock.
  start_phone_helper();
  if (auto phones = phone_state().lock()) {
    for (const auto& [id, device] : (*phones)->devices)
      rows.push_back(phone_volume_row(device, link_on));
  }
  return rows;
}

}  // namespace corvak::iceaktar
