#include "iceaktar/volume_discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "db/file_rows.h"
#include "iceaktar/volume_reconcile.h"
#include "platform/volumes.h"
#include "runtime/guarded.h"
#include "runtime/text.h"
#include "scan/video_selection.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;

namespace {

// A df that does not answer must not stall the list.
constexpr std::uint64_t kDfLimitSeconds = 10;
constexpr auto kDfFresh = std::chrono::seconds(29);

struct DiskSpaceCache {
  std::map<std::string, DiskSpace> table;
  std::optional<MonotonicClock::time_point> at;
};
Guarded<DiskSpaceCache>& disk_space_cache() {
  static Guarded<DiskSpaceCache> cache;
  return cache;
}

// Facts and counts of one mounted volume, kept while the same device stays
// mounted at the path: a card of the same label put in its place is another
// device and is read afresh.
struct CountedVolume {
  dev_t device = 0;
  DiskFacts facts;
  std::uint64_t video = 0, video_bayt = 0, klasor = 0;
};
Guarded<std::map<std::string, CountedVolume>>& volume_contents_cache() {
  static Guarded<std::map<std::string, CountedVolume>> cache;
  return cache;
}

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

std::map<std::string, DiskSpace> disk_space_table(const MonotonicClock& clock) {
  if (auto c = disk_space_cache().lock()) {
    if ((*c)->at && clock.now() - *(*c)->at <= kDfFresh) return (*c)->table;
  }
  auto out =
      run_tool_capture("df", Command{system_program_path("df"), {"-k", "-P"}}, kDfLimitSeconds);
  if (!out) return {};
  auto table = parse_df_output(out->out);
  if (auto c = disk_space_cache().lock()) **c = DiskSpaceCache{table, clock.now()};
  return table;
}

CountedVolume count_volume(const fs::path& point, dev_t device) {
  CountedVolume v;
  v.device = device;
  v.facts = read_disk_info(point);
  if (v.facts.disk_image) return v;
  if (v.facts.removable) {
    for (const auto& video : list_card_videos(point)) {
      ++v.video;
      std::error_code ec;
      const auto size = fs::file_size(video, ec);
      if (!ec) v.video_bayt += size;
    }
    return v;
  }
  std::error_code ec;
  for (fs::directory_iterator it(point, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().native().starts_with(".")) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) ++v.klasor;
  }
  return v;
}

std::string startup_disk_name() {
  if (auto label = file_system_label("/")) return *label;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "/";
}

DiskSpace space_of(const std::map<std::string, DiskSpace>& table, const std::string& point) {
  auto it = table.find(point);
  return it == table.end() ? DiskSpace{} : it->second;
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
  return j;
}

std::map<std::string, DiskSpace> parse_df_output(const std::string& text) {
  std::map<std::string, DiskSpace> table;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream f(line);
    std::vector<std::string> fields;
    for (std::string w; f >> w;) fields.push_back(w);
    if (fields.size() < 4) continue;
    const auto at = line.find(" /");
    if (at == std::string::npos) continue;
    std::string point = line.substr(at + 1);
    while (!point.empty() && std::isspace(static_cast<unsigned char>(point.back())))
      point.pop_back();
    if (!point.starts_with("/")) continue;
    const auto bytes = [](const std::string& field) -> std::uint64_t {
      char* end = nullptr;
      const long long v = std::strtoll(field.c_str(), &end, 10);
      if (end == field.c_str() || *end != '\0' || v < 0) return 0;
      return static_cast<std::uint64_t>(v) * 1024;
    };
    table[point] = DiskSpace{bytes(fields[1]), bytes(fields[3])};
  }
  return table;
}

std::vector<fs::path> list_card_videos(const fs::path& root) {
  return scan::collect_scan_videos(root, std::nullopt).videos;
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
  const auto space = disk_space_table(clock);
  VolumeSurvey survey;

  // Volumes whose place is gone, or now holds another device, are forgotten.
  if (auto c = volume_contents_cache().lock()) {
    std::erase_if(**c, [](const auto& entry) {
      const auto dev = device_of(entry.first);
      return !dev || *dev != entry.second.device;
    });
  }

  VolumeRow start;
  const char* home = std::getenv("HOME");
  start.yol = home && *home ? home : "/";
  start.ad = startup_disk_name();
  start.tur = "disk";
  const DiskSpace root_space = space_of(space, "/");
  start.kapasite = root_space.total;
  start.bos = root_space.available;
  start.taranmadi = true;
  start.bagli = true;
  start.uuid = read_disk_info("/").identity;
  start.dosya_sistemi = file_system_display_name(start.yol);
  start.acilis = true;
  survey.mounted.push_back(std::move(start));

  for (const auto& point : list_mounted_volumes()) {
    const std::string name = utf8_lossy(point.filename().native());
    if (name.empty() || name.starts_with(".")) continue;
    struct stat st {};
    if (::lstat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string key = utf8_lossy(point.native());
    std::optional<CountedVolume> counted;
    if (auto c = volume_contents_cache().lock()) {
      if (auto it = (*c)->find(key); it != (*c)->end()) counted = it->second;
    }
    if (!counted) {
      counted = count_volume(point, st.st_dev);  // the walk runs without the cache lock
      if (auto c = volume_contents_cache().lock()) (**c)[key] = *counted;
    }
    if (counted->facts.disk_image) continue;
    VolumeRow row;
    row.yol = key;
    row.ad = name;
    row.tur = counted->facts.removable ? "kart" : "disk";
    const DiskSpace s = space_of(space, key);
    row.kapasite = s.total;
    row.bos = s.available;
    row.video = counted->video;
    row.video_bayt = counted->video_bayt;
    row.klasor = counted->klasor;
    row.bagli = true;
    row.uuid = counted->facts.identity;
    row.dosya_sistemi = file_system_display_name(point);
    survey.mounted.push_back(std::move(row));
  }
  return survey;
}

std::vector<VolumeRow> discover_volumes(db::Connection& db, const VolumeSurvey& survey) {
  std::vector<std::string> sources;
  if (auto rows = db::load_source_rows(db)) {
    for (auto& r : *rows) sources.push_back(std::move(r.path));
  }
  std::vector<VolumeRow> list = survey.mounted;
  for (auto& row : list) row.bilinen = has_source_under(sources, row.yol);

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (const auto& row : list)
    (void)reconcile_volume_identity(db, row.yol, row.ad, row.uuid, row.tur, now < 0 ? 0 : now);

  std::set<std::string> listed_paths, listed_uuids;
  for (const auto& row : list) {
    listed_paths.insert(row.yol);
    if (row.uuid && row.uuid->find_first_not_of(" \t") != std::string::npos)
      listed_uuids.insert(*row.uuid);
  }
  if (auto stmt = db.prepare("SELECT yol, ad, uuid, tur FROM birimler ORDER BY son_gorulme DESC")) {
    for (;;) {
      auto more = stmt->step();
      if (!more || !*more) break;
      VolumeRow known;
      known.yol = stmt->column_text(0);
      known.ad = stmt->column_text(1);
      known.uuid = stmt->column_optional_text(2);
      known.tur = stmt->column_text(3);
      // Linux leaves empty mount folders behind (/mnt/X): a known volume is
      // present when something is mounted at its path, not when the folder exists.
      if (listed_paths.contains(known.yol) || is_mount_point(known.yol)) continue;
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
  if (auto c = disk_space_cache().lock()) **c = DiskSpaceCache{};
  if (auto c = volume_contents_cache().lock()) (*c)->clear();
}
}  // namespace volume_discovery_detail

}  // namespace corvak::iceaktar
