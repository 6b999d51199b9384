#include "iceaktar/volume_discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "db/file_rows.h"
#include "iceaktar/source_looks.h"
#include "iceaktar/volume_reconcile.h"
#include "platform/bounded_look.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/guarded.h"
#include "runtime/text.h"
#include "scan/video_selection.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;

namespace {

// A volume that did not answer is not asked again for this long: the page
// asks every few seconds, and each ask would keep it waiting a bound again.
constexpr auto kSilentHold = std::chrono::seconds(29);

struct Counts {
  std::uint64_t video = 0, video_bayt = 0, klasor = 0;
};

struct VolumeFacts {
  DiskFacts disk;
  std::string shown_type;
};

// What the list knows of one mounted volume, kept while the same device
// stays mounted at the path: a card of the same label put in its place is
// another device and is read afresh.
struct SeenVolume {
  dev_t device = 0;
  std::optional<VolumeFacts> facts;
  std::optional<Counts> counts;                         // only counts that ran to their end
  std::optional<MonotonicClock::time_point> silent_at;  // the last look that got no answer
};
Guarded<std::map<std::string, SeenVolume>>& seen_volumes() {
  static Guarded<std::map<std::string, SeenVolume>> cache;
  return cache;
}

// The videos of a card as the relink walk finds them (links below the root
// not followed, excluded folders not entered, camera side files left out)
// and their bytes. Each call on the card that comes back is a step.
void count_card(const fs::path& root, Counts& counts, const LookStep& step) {
  const bool skipped = scan::walk_should_skip_dir(root, root);
  step();
  if (skipped) return;
  std::vector<fs::path> videos, folders{root};
  while (!folders.empty()) {
    const fs::path dir = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      step();
      std::error_code type_ec;
      const auto type = it->symlink_status(type_ec).type();
      if (type_ec) continue;
      if (type == fs::file_type::directory) {
        const bool excluded = scan::walk_should_skip_dir(it->path(), root);
        step();
        if (!excluded) folders.push_back(it->path());
      } else if (type == fs::file_type::regular && scan::is_video_path(it->path())) {
        videos.push_back(it->path());
      }
    }
    step();
  }
  scan::drop_camera_side_files(videos);
  for (const auto& video : videos) {
    ++counts.video;
    std::error_code ec;
    const auto size = fs::file_size(video, ec);
    if (!ec) counts.video_bayt += size;
    step();
  }
}

// A disk's top-level folders whose names do not begin with ".".
void count_folders(const fs::path& point, Counts& counts, const LookStep& step) {
  std::error_code ec;
  for (fs::directory_iterator it(point, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    step();
    if (it->path().filename().native().starts_with(".")) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) ++counts.klasor;
  }
}

// None when the volume stopped answering on the way: such counts are not kept.
std::optional<Counts> count_volume(const fs::path& point, bool card) {
  auto counts = std::make_shared<Counts>();
  const bool done = look_at_volume(point, [counts, point, card](const LookStep& step) {
    if (card) {
      count_card(point, *counts, step);
    } else {
      count_folders(point, *counts, step);
    }
  });
  if (!done) return std::nullopt;
  return *counts;
}

std::optional<VolumeFacts> facts_of(const MountEntry& mount) {
  return look_once(disk_info_source(mount), [mount] {
    return VolumeFacts{read_disk_info(mount), file_system_display_name(mount)};
  });
}

std::string host_name() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "/";
}

VolumeRow startup_row(const std::vector<MountEntry>& mounts) {
  VolumeRow start;
  const char* home = std::getenv("HOME");
  start.yol = home && *home ? home : "/";
  struct RootFacts {
    std::optional<std::string> label, identity;
  };
  const auto root = mount_at(mounts, "/");
  const auto facts = look_once(root ? disk_info_source(*root) : fs::path("/"), [root] {
    if (!root) return RootFacts{file_system_label(fs::path("/")), read_disk_info("/").identity};
    return RootFacts{file_system_label(*root), read_disk_info(*root).identity};
  });
  start.ad = facts && facts->label ? *facts->label : host_name();
  start.tur = "disk";
  if (const auto space = volume_space("/")) {
    start.kapasite = space->total;
    start.bos = space->available;
  }
  start.taranmadi = true;
  start.bagli = true;
  if (facts) start.uuid = facts->identity;
  fs::path home_volume = mount_point_holding(start.yol, mounts);
  if (home_volume.empty()) home_volume = "/";
  start.dosya_sistemi = look_once(home_volume, [home = fs::path(start.yol)] {
                          return file_system_display_name(home);
                        }).value_or(std::nullopt);
  start.acilis = true;
  return start;
}

// A mounted volume's row, none when it is left out (a disk image, a mount
// point that is no folder or whose status fails). Each call on the volume is
// bounded; `answered` turns false when one of them got no answer in time.
std::optional<VolumeRow> mounted_row(const MountEntry& mount, const fs::path& point,
                                     const MonotonicClock& clock, bool& answered) {
  const std::string key = utf8_lossy(point.native());
  SeenVolume seen{mount.device, {}, {}, {}};
  if (auto c = seen_volumes().lock()) {
    if (auto it = (*c)->find(key); it != (*c)->end() && it->second.device == mount.device)
      seen = it->second;
  }
  const auto store = [&] {
    if (auto c = seen_volumes().lock()) (**c)[key] = seen;
  };
  const auto now = clock.now();
  // Not asked again while an earlier look at it still waits in the kernel,
  // nor for a while after one got no answer.
  answered =
      !(seen.silent_at && now - *seen.silent_at < kSilentHold) && !volume_look_pending(point);
  const auto no_answer = [&] {
    answered = false;
    seen.silent_at = now;
  };
  if (answered && !seen.facts && !(seen.facts = facts_of(mount))) no_answer();
  if (seen.facts && seen.facts->disk.disk_image) {
    store();
    return std::nullopt;
  }
  if (answered) {
    const auto folder = is_folder_on(point, point, Links::kept);
    if (!folder) {
      no_answer();
    } else if (!*folder) {
      store();
      return std::nullopt;
    }
  }
  VolumeRow row;
  row.yol = key;
  row.ad = utf8_lossy(point.filename().native());
  if (answered) {
    if (const auto space = volume_space(point)) {
      row.kapasite = space->total;
      row.bos = space->available;
    } else {
      no_answer();
    }
  }
  const bool card = seen.facts && seen.facts->disk.removable;
  if (answered && !seen.counts && !(seen.counts = count_volume(point, card))) no_answer();
  if (answered) seen.silent_at.reset();
  store();

  row.tur = card ? "kart" : "disk";
  if (seen.counts) {
    row.video = seen.counts->video;
    row.video_bayt = seen.counts->video_bayt;
    row.klasor = seen.counts->klasor;
  }
  row.bagli = true;
  if (seen.facts) {
    row.uuid = seen.facts->disk.identity;
    row.dosya_sistemi = seen.facts->shown_type;
  }
  return row;
}

// Linux leaves empty mount folders behind (/mnt/X): a known volume is present
// when something is mounted at its path, not when the folder exists. A mount
// whose status no longer reads (its reader gone) counts as absent, one that
// does not answer in time as present.
bool mounted_now(const std::vector<MountEntry>& mounts, const std::string& path) {
  if (!mount_at(mounts, path)) return false;
  return look_once(path, [point = fs::path(path)] { return is_mount_point(point); }).value_or(true);
}

// The kind and identity `birimler` holds for a volume whose facts were not read.
void take_stored_kind(db::Connection& db, VolumeRow& row) {
  auto stmt = db.prepare("SELECT tur, uuid FROM birimler WHERE yol = ?1");
  if (!stmt || !stmt->bind(1, row.yol)) return;
  auto more = stmt->step();
  if (!more || !*more) return;
  row.tur = stmt->column_text(0);
  row.uuid = stmt->column_optional_text(1);
}

}  // namespace

nlohmann::ordered_json volume_row_json(const VolumeRow& r) {
  nlohmann::ordered_json j;
  j["yol"] = r.yol;
  j["ad"] = r.ad;
  j["tur"] = r.tur;
  j["kapasite"] = r.kapasite;
  j["bos"] = r.bos;
  j["video"] = r.video;
  j["video_bayt"] = r.video_bayt;
  j["klasor"] = r.klasor;
  j["taranmadi"] = r.taranmadi;
  j["bilinen"] = r.bilinen;
  j["bagli"] = r.bagli;
  j["uuid"] = r.uuid ? nlohmann::ordered_json(*r.uuid) : nlohmann::ordered_json(nullptr);
  j["dosya_sistemi"] =
      r.dosya_sistemi ? nlohmann::ordered_json(*r.dosya_sistemi) : nlohmann::ordered_json(nullptr);
  j["acilis"] = r.acilis;
  if (r.yanit_vermiyor) j["yanit_vermiyor"] = true;
  return j;
}

bool has_source_under(const std::vector<std::string>& source_paths, const std::string& root) {
  const std::string below = root + "/";
  return std::any_of(source_paths.begin(), source_paths.end(),
                     [&](const std::string& p) { return p == root || p.starts_with(below); });
}

VolumeSurvey survey_mounted_volumes() {
  static const SteadyClock clock;
  return survey_mounted_volumes(clock);
}

VolumeSurvey survey_mounted_volumes(const MonotonicClock& clock) {
  const auto mounts = read_mounts();
  VolumeSurvey survey;

  // Volumes whose place is gone, or now holds another device, are forgotten.
  // The mount table says so without a look at a volume that may not answer.
  if (auto c = seen_volumes().lock()) {
    std::erase_if(**c, [&](const auto& entry) {
      const auto mount = mount_at(mounts, entry.first);
      return !mount || mount->device != entry.second.device;
    });
  }

  survey.mounted.push_back(startup_row(mounts));
  for (const auto& point : list_mounted_volumes(mounts)) {
    const std::string name = utf8_lossy(point.filename().native());
    if (name.empty() || name.starts_with(".")) continue;
    const auto mount = mount_at(mounts, point);
    if (!mount) continue;
    bool answered = true;
    auto row = mounted_row(*mount, point, clock, answered);
    if (!row) continue;
    if (!answered) survey.silent.insert(row->yol);
    // A volume that only answered late once is not called silent; one with a
    // look still waiting in the kernel is, by the lists and the import looks alike.
    row->yanit_vermiyor = source_silent(point);
    survey.mounted.push_back(std::move(*row));
  }
  return survey;
}

std::vector<Sighting> sightings_of(const VolumeSurvey& survey) {
  std::vector<Sighting> sightings;
  // A volume that did not answer is not recorded: its facts may be unread,
  // and the record's checks look at the volume's files.
  for (const auto& row : survey.mounted)
    if (!survey.silent.contains(row.yol)) sightings.push_back({row.yol, row.ad, row.uuid, row.tur});
  return sightings;
}

std::vector<VolumeRow> discover_volumes(db::Connection& db, const VolumeSurvey& survey) {
  std::vector<std::string> sources;
  if (auto rows = db::load_source_rows(db)) {
    for (auto& r : *rows) sources.push_back(std::move(r.path));
  }
  std::vector<VolumeRow> list = survey.mounted;
  for (auto& row : list) row.bilinen = has_source_under(sources, row.yol);

  for (auto& row : list)
    if (survey.silent.contains(row.yol) && !row.uuid) take_stored_kind(db, row);

  std::set<std::string> listed_paths, listed_uuids;
  for (const auto& row : list) {
    listed_paths.insert(row.yol);
    if (row.uuid && row.uuid->find_first_not_of(" \t") != std::string::npos)
      listed_uuids.insert(*row.uuid);
  }
  const auto mounts = read_mounts();
  if (auto stmt = db.prepare("SELECT yol, ad, uuid, tur FROM birimler ORDER BY son_gorulme DESC")) {
    for (;;) {
      auto more = stmt->step();
      if (!more || !*more) break;
      VolumeRow known;
      known.yol = stmt->column_text(0);
      known.ad = stmt->column_text(1);
      known.uuid = stmt->column_optional_text(2);
      known.tur = stmt->column_text(3);
      if (listed_paths.contains(known.yol) || mounted_now(mounts, known.yol)) continue;
      if (known.uuid && listed_uuids.contains(*known.uuid)) continue;
      known.bilinen = has_source_under(sources, known.yol);
      list.push_back(std::move(known));
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const VolumeRow& a, const VolumeRow& b) {
    if (a.bagli != b.bagli) return a.bagli;
    if (a.tur != b.tur) return a.tur > b.tur;
    return a.ad < b.ad;
  });
  return list;
}

namespace volume_discovery_detail {
void reset_caches() {
  if (auto c = seen_volumes().lock()) (*c)->clear();
}
}  // namespace volume_discovery_detail

}  // namespace corvak::iceaktar
