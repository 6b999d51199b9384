#include "scan/serit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "derived_media_key/derived_media_key.h"
#include "kare/ffmpeg_runner.h"
#include "kare/tone_mapping.h"
#include "makine/bookkeeping.h"
#include "makine/stage_counters.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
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

// One build's mark that whoever waited for it stopped waiting: its clip's
// volume did not answer, or the worker was stopped.
struct BuildTicket {
  std::atomic<bool> left{false};
};

// Never cut short.
bool carries_on() { return false; }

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

// Keys whose filmstrip is being built in this process, each with its build's
// ticket. A build whose caller left it waiting on a card that stopped
// answering keeps its key until it comes back, but no one waits for it.
struct BusyKeys {
  std::mutex mutex;
  std::condition_variable freed;
  std::map<std::string, std::shared_ptr<const BuildTicket>> holders;
};
BusyKeys& busy_keys() {
  static BusyKeys busy;
  return busy;
}

// The key claimed for one build, unless another build holds it and was
// left behind, or this one was left while it waited.
class KeyBuildLock {
 public:
  KeyBuildLock(std::string key, std::shared_ptr<const BuildTicket> ticket)
      : key_(std::move(key)), ticket_(std::move(ticket)) {
    auto& busy = busy_keys();
    std::unique_lock lock(busy.mutex);
    busy.freed.wait(lock, [&] {
      const auto it = busy.holders.find(key_);
      return it == busy.holders.end() || it->second->left || ticket_->left;
    });
    if (ticket_->left || busy.holders.contains(key_)) return;
    busy.holders.emplace(key_, ticket_);
    claimed_ = true;
  }
  ~KeyBuildLock() {
    if (!claimed_) return;
    auto& busy = busy_keys();
    {
      std::lock_guard lock(busy.mutex);
      if (auto it = busy.holders.find(key_); it != busy.holders.end() && it->second == ticket_)
        busy.holders.erase(it);
    }
    busy.freed.notify_all();
  }
  KeyBuildLock(const KeyBuildLock&) = delete;
  KeyBuildLock& operator=(const KeyBuildLock&) = delete;

  bool claimed() const { return claimed_; }

 private:
  std::string key_;
  std::shared_ptr<const BuildTicket> ticket_;
  bool claimed_ = false;
};

// Under the busy lock, so that a waiter cannot miss it.
void leave_build(BuildTicket& ticket) {
  auto& busy = busy_keys();
  {
    std::lock_guard lock(busy.mutex);
    ticket.left = true;
  }
  busy.freed.notify_all();
}

std::string key_of_strip(const fs::path& strip) {
  const std::string name = strip.filename().string();
  return name.substr(0, name.find('_'));
}

// What the worker needs to know about a clip before its build, in one look:
// the size that names its strip, and whether it can be read at all.
struct ClipLook {
  std::optional<std::uint64_t> size;
  bool reachable = false;
};

ClipLook look_at_clip(const std::string& path) {
  ClipLook look;
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return look;
  look.size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || !volume_available(path)) return look;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return look;
  ::close(fd);
  look.reachable = true;
  return look;
}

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

namespace {

// The build, given up between its runs once `cut_short` says so (a build
// left behind on a card that stopped answering): whatever it wrote beside
// the strip is removed and the strip is not put in place.
bool build_strip(const fs::path& clip, const fs::path& strip,
                 std::optional<std::int64_t> duration_ms,
                 const std::optional<std::string>& color_transfer,
                 const std::function<bool()>& cut_short) {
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
    if (cut_short()) {
      remove_tiles(strip);
      return false;
    }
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
  if (cut_short()) {
    remove_tiles(strip);
    return false;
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
  if (joined && cut_short()) joined = false;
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

// The builder once more with hardware decoding on offer, counted under the
// "filmstrip" stage.
bool make_strip(const fs::path& clip, const fs::path& strip,
                std::optional<std::int64_t> duration_ms,
                const std::optional<std::string>& color_transfer,
                const std::function<bool()>& cut_short) {
  const auto started = std::chrono::steady_clock::now();
  bool made = build_strip(clip, strip, duration_ms, color_transfer, cut_short);
  if (!made && !cut_short() && kare::videotoolbox_available())
    made = build_strip(clip, strip, duration_ms, color_transfer, cut_short);
  makine::count_stage_run(makine::performance_stage("filmstrip"), started);
  return made;
}

// How one build of the worker's ends on its own thread.
enum class BuildEnd { made, failed, taken };

}  // namespace

bool build_filmstrip(const fs::path& clip, const fs::path& strip,
                     std::optional<std::int64_t> duration_ms,
                     const std::optional<std::string>& color_transfer) {
  return build_strip(clip, strip, duration_ms, color_transfer, carries_on);
}

bool build_strip_exclusively(const fs::path& strip, const std::function<bool()>& build) {
  const KeyBuildLock building(key_of_strip(strip), std::make_shared<const BuildTicket>());
  // Not claimed: the build holding the key was left on a card that does not
  // answer; only a strip already there is given.
  if (!building.claimed()) return file_exists(strip);
  if (file_exists(strip)) return true;
  return build();
}

bool make_filmstrip_file(const fs::path& clip, const fs::path& strip,
                         std::optional<std::int64_t> duration_ms,
                         const std::optional<std::string>& color_transfer) {
  return make_strip(clip, strip, duration_ms, color_transfer, carries_on);
}

std::optional<FilmstripResult> make_clip_filmstrip(const FilmstripCandidate& candidate,
                                                   const fs::path& folder,
                                                   const std::atomic<bool>& stop,
                                                   const std::atomic<bool>& closing) {
  // The clip may lie on a card that stopped answering: the look at it and
  // the build from it are watched calls, and a clip whose volume does not
  // answer is left for a later round (its volume is then kept out of the
  // candidates until the call left on it comes back).
  const auto stopped = [&stop, &closing] { return stop.load() || closing.load(); };
  const std::string path = candidate.path;
  const auto look = [&] {
    return call_on_volume(
        fs::path(path), [path] { return look_at_clip(path); }, stopped);
  };
  const auto first = look();
  if (!first.answered()) return std::nullopt;
  const fs::path strip = filmstrip_file(folder, path, first.value->size);
  const std::string strip_text = utf8_lossy(strip.native());
  if (file_exists(strip)) return FilmstripResult{candidate.id, strip_text};
  if (!first.value->reachable) {
    makine::note_unreachable_clip(kFilmstripChannel, candidate.id);
    return std::nullopt;
  }
  {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  // The key is claimed on the build's own thread: a second build of the
  // clip waits for this one and then takes the finished file, and once this
  // one is left behind nobody waits for it; it gives up at its next run and
  // puts nothing in the folder.
  auto ticket = std::make_shared<BuildTicket>();
  auto built = call_on_volume_while_it_answers(
      fs::path(path),
      [ticket, clip = fs::path(path), strip, duration = candidate.duration_ms,
       transfer = candidate.color_transfer] {
        const KeyBuildLock building(key_of_strip(strip), ticket);
        if (!building.claimed()) return BuildEnd::taken;
        if (file_exists(strip)) return BuildEnd::made;
        const auto left = [&ticket] { return ticket->left.load(); };
        return make_strip(clip, strip, duration, transfer, left) ? BuildEnd::made
                                                                 : BuildEnd::failed;
      },
      stopped);
  if (!built.answered()) {
    leave_build(*ticket);
    return std::nullopt;
  }
  if (*built.value == BuildEnd::made) return FilmstripResult{candidate.id, strip_text};
  // A run killed by a restore or by quitting is no verdict on the clip, nor
  // is a build of it still left on its card.
  if (*built.value == BuildEnd::taken || stopped()) return std::nullopt;
  const auto after = look();
  if (!after.answered()) return std::nullopt;
  if (!after.value->reachable) {
    makine::note_unreachable_clip(kFilmstripChannel, candidate.id);
    return std::nullopt;
  }
  return FilmstripResult{candidate.id, ""};
}

}  // namespace corvak::scan
