#include "scan/serit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "derived_media_key/derived_media_key.h"
#include "kare/ffmpeg_runner.h"
#include "kare/tone_mapping.h"
#include "makine/bookkeeping.h"
#include "makine/stage_counters.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/text.h"

namespace corvak::scan {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLabel = "film şeridi";
// Every run is waited for to its end: seeking one frame never decodes the
// whole clip, and a build is never cut short half-way.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
constexpr double kLongClipSeconds = 20.0;

bool file_exists(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

// Started, exited 0 and left its file.
bool ran_and_wrote(const std::vector<std::string>& args, const fs::path& output) {
  auto run = kare::run_ffmpeg(kLabel, args, kNoLimit);
  return run && run->success && file_exists(output);
}

void remove_tiles(const fs::path& strip) {
  for (int i = 0; i < kFilmstripTiles; ++i) {
    std::error_code ec;
    fs::remove(filmstrip_tile(strip, i), ec);
  }
}

std::vector<std::string> tile_args(bool hardware, bool fast_seek, const std::string& at,
                                   const fs::path& clip, const std::string& filter,
                                   const fs::path& tile) {
  std::vector<std::string> args{"-v", "quiet", "-y"};
  if (hardware) args.insert(args.end(), {"-hwaccel", "videotoolbox"});
  if (fast_seek) args.insert(args.end(), {"-fflags", "+fastseek", "-noaccurate_seek"});
  args.insert(args.end(), {"-ss", at, "-i", clip.string(), "-an", "-sn", "-frames:v", "1", "-vf",
                           filter, "-q:v", "4", tile.string()});
  return args;
}

// A tile that cannot be decoded repeats the nearest earlier tile, else the
// clip's first frame (accurate seek, never hardware decoding).
bool fall_back_tile(int index, const fs::path& clip, const fs::path& strip,
                    const std::string& filter) {
  const fs::path tile = filmstrip_tile(strip, index);
  for (int earlier = index - 1; earlier >= 0; --earlier) {
    const fs::path from = filmstrip_tile(strip, earlier);
    if (!file_exists(from)) continue;
    std::error_code ec;
    if (fs::copy_file(from, tile, fs::copy_options::overwrite_existing, ec) && !ec) return true;
    break;
  }
  return ran_and_wrote(tile_args(false, false, "0", clip, filter, tile), tile);
}

// Keys whose filmstrip is being built in this process.
struct BusyKeys {
  std::mutex mutex;
  std::condition_variable freed;
  std::set<std::string> keys;
};
BusyKeys& busy_keys() {
  static BusyKeys busy;
  return busy;
}

class KeyBuildLock {
 public:
  explicit KeyBuildLock(std::string key) : key_(std::move(key)) {
    auto& busy = busy_keys();
    std::unique_lock lock(busy.mutex);
    busy.freed.wait(lock, [&] { return !busy.keys.contains(key_); });
    busy.keys.insert(key_);
  }
  ~KeyBuildLock() {
    auto& busy = busy_keys();
    {
      std::lock_guard lock(busy.mutex);
      busy.keys.erase(key_);
    }
    busy.freed.notify_all();
  }
  KeyBuildLock(const KeyBuildLock&) = delete;
  KeyBuildLock& operator=(const KeyBuildLock&) = delete;

 private:
  std::string key_;
};

}  // namespace

std::vector<double> filmstrip_tile_times(std::optional<std::int64_t> duration_ms) {
  const double length =
      duration_ms ? std::max(static_cast<double>(*duration_ms) / 1000.0, 0.5) : 10.0;
  const double usable = std::max(length - std::min(0.08 * length, 1.0 / 24.0), 0.0);
  std::vector<double> times;
  for (int i = 0; i < kFilmstripTiles; ++i)
    times.push_back(std::min(usable * (i * 0.9 / 9.0 + 0.05), usable));
  return times;
}

std::string filmstrip_time_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

fs::path filmstrip_file(const fs::path& folder, const std::string& clip_path) {
  return folder / fill_in("{}_strip{}.jpg", derived_media_key::derived_media_key(clip_path),
                          kFilmstripFormat);
}

fs::path filmstrip_file(const fs::path& folder, const std::string& clip_path,
                        std::optional<std::uint64_t> size) {
  return folder / fill_in("{}_strip{}.jpg", derived_media_key::derived_media_key(clip_path, size),
                          kFilmstripFormat);
}

fs::path filmstrip_tile(const fs::path& strip, int index) {
  fs::path tile = strip;
  tile.replace_extension(fill_in("kare{}.jpg", index));
  return tile;
}

fs::path filmstrip_folder(const fs::path& thumbs) { return thumbs.parent_path() / "filmstrips"; }

bool build_filmstrip(const fs::path& clip, const fs::path& strip,
                     std::optional<std::int64_t> duration_ms,
                     const std::optional<std::string>& color_transfer) {
  const double length =
      duration_ms ? std::max(static_cast<double>(*duration_ms) / 1000.0, 0.5) : 10.0;
  const bool fast_seek = length >= kLongClipSeconds;
  const bool hardware = kare::videotoolbox_available();
  const std::string filter = kare::tonemap_filter_for(
      fill_in("scale={}:{}:force_original_aspect_ratio=increase:in_range=auto:out_range=pc,crop={}:"
              "{},setsar=1",
              kFilmstripTileWidth, kFilmstripTileHeight, kFilmstripTileWidth, kFilmstripTileHeight),
      color_transfer);
  const auto times = filmstrip_tile_times(duration_ms);
  for (int i = 0; i < kFilmstripTiles; ++i) {
    const fs::path tile = filmstrip_tile(strip, i);
    const auto first =
        tile_args(hardware, fast_seek, filmstrip_time_text(times[static_cast<std::size_t>(i)]),
                  clip, filter, tile);
    if (ran_and_wrote(first, tile)) continue;
    if (!fall_back_tile(i, clip, strip, filter)) {
      remove_tiles(strip);
      return false;
    }
  }
  std::vector<std::string> join{"-v", "quiet", "-y"};
  std::string graph;
  for (int i = 0; i < kFilmstripTiles; ++i) {
    join.insert(join.end(), {"-i", filmstrip_tile(strip, i).string()});
    graph += fill_in("[{}:v]", i);
  }
  graph += fill_in("hstack=inputs={}[out]", kFilmstripTiles);
  // Joined under a temporary name and renamed: a build cut short never
  // leaves a half-written strip that would be taken as finished.
  auto temporary = temp_name_beside(strip);
  if (!temporary) {
    remove_tiles(strip);
    return false;
  }
  fs::path partial = *temporary;
  partial += ".jpg";
  join.insert(join.end(), {"-filter_complex", graph, "-map", "[out]", "-frames:v", "1", "-q:v", "4",
                           partial.string()});
  bool joined = ran_and_wrote(join, partial);
  remove_tiles(strip);
  if (joined) {
    std::error_code ec;
    fs::rename(partial, strip, ec);
    joined = !ec;
  }
  if (!joined) {
    std::error_code ec;
    fs::remove(partial, ec);
  }
  return joined;
}

bool build_strip_exclusively(const fs::path& strip, const std::function<bool()>& build) {
  const std::string name = strip.filename().string();
  const KeyBuildLock building(name.substr(0, name.find('_')));
  if (file_exists(strip)) return true;
  return build();
}

bool make_filmstrip_file(const fs::path& clip, const fs::path& strip,
                         std::optional<std::int64_t> duration_ms,
                         const std::optional<std::string>& color_transfer) {
  const auto started = std::chrono::steady_clock::now();
  bool made = build_filmstrip(clip, strip, duration_ms, color_transfer);
  if (!made && kare::videotoolbox_available())
    made = build_filmstrip(clip, strip, duration_ms, color_transfer);
  makine::count_stage_run(makine::performance_stage("filmstrip"), started);
  return made;
}

std::optional<FilmstripResult> make_clip_filmstrip(const FilmstripCandidate& candidate,
                                                   const fs::path& folder,
                                                   const std::atomic<bool>& stop,
                                                   const std::atomic<bool>& closing) {
  const std::string key = derived_media_key::derived_media_key(candidate.path);
  const fs::path strip = folder / fill_in("{}_strip{}.jpg", key, kFilmstripFormat);
  const std::string strip_text = utf8_lossy(strip.native());
  // Held for the whole build: a second caller for the clip waits here and
  // then takes the finished file below.
  const KeyBuildLock building(key);
  const bool present = file_exists(strip);
  if (!present && makine::clip_file_unreachable(candidate.path)) {
    makine::note_unreachable_clip(kFilmstripChannel, candidate.id);
    return std::nullopt;
  }
  if (present) return FilmstripResult{candidate.id, strip_text};
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  if (make_filmstrip_file(candidate.path, strip, candidate.duration_ms, candidate.color_transfer))
    return FilmstripResult{candidate.id, strip_text};
  // A run killed by a restore or by quitting is no verdict on the clip.
  if (stop.load() || closing.load()) return std::nullopt;
  if (makine::clip_file_unreachable(candidate.path)) {
    makine::note_unreachable_clip(kFilmstripChannel, candidate.id);
    return std::nullopt;
  }
  return FilmstripResult{candidate.id, ""};
}

}  // namespace corvak::scan
