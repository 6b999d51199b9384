#pragma once
// The places the import screen offers as sources: the start-up disk (as the
// home folder), every mounted removable volume with its space and, for cards,
// its videos, and every volume seen before that is not mounted now. The page
// asks every few seconds, so identities and card walks are cached, and all
// of them run before the catalogue lock is taken. Only the listed volumes are
// asked, each on its own and each call bounded (platform/bounded_look.h): a
// volume that does not answer keeps its row with zeros for what could not be
// read, and is left alone for a while.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "iceaktar/volume_reconcile.h"
#include "platform/manual_clock.h"

namespace corvak::iceaktar {

struct VolumeRow {
  std::string yol;
  std::string ad;
  std::string tur;
  std::uint64_t kapasite = 0;
  std::uint64_t bos = 0;
  std::uint64_t video = 0;
  std::uint64_t video_bayt = 0;
  std::uint64_t klasor = 0;
  bool taranmadi = false;
  bool bilinen = false;
  bool bagli = false;
  std::optional<std::string> uuid;
  std::optional<std::string> dosya_sistemi;
  bool acilis = false;
  // A look at it still waits in the kernel (its reader hangs): written only when true.
  bool yanit_vermiyor = false;
};
nlohmann::ordered_json volume_row_json(const VolumeRow& row);

// What discovery learns without the catalogue: the start-up entry and the
// mounted volumes (disk images left out), their space and contents.
struct VolumeSurvey {
  std::vector<VolumeRow> mounted;  // the start-up disk first
  std::set<std::string> silent;    // the `yol` of those that did not answer
};
VolumeSurvey survey_mounted_volumes();
VolumeSurvey survey_mounted_volumes(const MonotonicClock& clock);

// The sightings to record of the surveyed volumes that answered
// (record_sightings, before the list is made).
std::vector<Sighting> sightings_of(const VolumeSurvey& survey);

// Adds the known volumes that are not mounted and sorts the list. The caller
// holds the catalogue lock.
std::vector<VolumeRow> discover_volumes(db::Connection& db, const VolumeSurvey& survey);

// True when a path equals the root or lies below "root/".
bool has_source_under(const std::vector<std::string>& source_paths, const std::string& root);

namespace volume_discovery_detail {
// Tests: forget the volumes seen.
void reset_caches();
}  // namespace volume_discovery_detail

}  // namespace corvak::iceaktar
