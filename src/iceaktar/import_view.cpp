/*
 * Reads a camera name from one sample video per folder on a small pool of threads, and finds or
 * makes cover JPEGs for single videos. Both sides probe through timed_probe, so their probes land
 * in the same stage count. Cover making shares one installed maker and a map of locks keyed by
 * mount point; covers already on disk are served without touching either.
 */
#include "iceaktar/import_view.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "derived_media_key/derived_media_key.h"
#include "iceaktar/browse.h"
#include "makine/stage_counters.h"
#include "platform/volume_answers.h"
#include "runtime/guarded.h"
#include "runtime/text.h"
#include "scan/video_selection.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kCameraWorkers = 4;

Guarded<CoverPictureMaker>& cover_maker() {
  static Guarded<CoverPictureMaker> maker;
  return maker;
}

// One cover is made at a time on each volume: a card that hangs while its
// cover is made holds up no other card's covers.
std::mutex& cover_lock(const fs::path& video) {
  static std::mutex guard;
  // References into a std::map stay valid while other volumes are added, so the lock can be used
  // after `guard` is released.
  static auto* locks = new std::map<fs::path, std::mutex>;  // a maker left in the kernel keeps one
  std::lock_guard l(guard);
  return (*locks)[mount_point_of(video)];
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> camera_of_folder(const std::string& folder) {
  MediaListing listing = list_media_files(folder, kCardVideoLimit);
  // Must come before the sample is picked, since the middle is counted over the paths that remain.
  scan::drop_camera_side_files(listing.paths);
  const auto sample = camera_sample_video(std::move(listing.paths));
  if (!sample) return std::nullopt;
  const scan::MediaProbe probe = timed_probe(*sample);
  if (!probe.camera_raw) return std::nullopt;
  const std::string_view name = trim_white(*probe.camera_raw);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<fs::path> camera_sample_video(std::vector<fs::path> videos) {
  if (videos.empty()) return std::nullopt;
  std::ranges::sort(videos,
                    [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  // Five videos and four videos both give index 2, the third in byte order.
  return videos[videos.size() / 2];
}

scan::MediaProbe timed_probe(const fs::path& path) {
  const auto started = std::chrono::steady_clock::now();
  scan::MediaProbe probe = scan::probe_media(path);
  makine::count_stage_run(makine::performance_stage("probe"), started);
  return probe;
}

std::vector<std::pair<std::string, std::string>> folder_cameras(
    const std::vector<std::string>& paths) {
  std::mutex taken_lock, found_lock;
  std::size_t next = 0;
  std::vector<std::pair<std::string, std::string>> found;
  std::exception_ptr failure;
  auto worker = [&] {
    try {
      for (;;) {
        std::size_t mine;
        {
          // Only the claim of an index is locked; the slow listing and probing run outside it, so
          // the threads work in parallel.
          std::lock_guard l(taken_lock);
          if (next >= paths.size()) return;
          mine = next++;
        }
        if (auto camera = camera_of_folder(paths[mine])) {
          std::lock_guard l(found_lock);
          found.emplace_back(paths[mine], std::move(*camera));
        }
      }
    } catch (...) {
      std::lock_guard l(found_lock);
      // The first exception is kept and its worker ends, while the others go on with the remaining
      // folders. It is rethrown after the joins, and the cameras found so far are then lost.
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < kCameraWorkers; ++i) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
  return found;
}

void set_cover_picture_maker(CoverPictureMaker maker) {
  if (auto slot = cover_maker().lock()) **slot = std::move(maker);
}

fs::path import_cover_folder(const fs::path& data_folder) {
  return data_folder / "thumbs" / "iceaktar";
}

std::optional<std::string> import_cover(const fs::path& video, const fs::path& cover_folder) {
  if (!regular_file(video) || !scan::is_video_path(video)) return std::nullopt;
  const fs::path cover = cover_folder / (derived_media_key::derived_media_key(video) + ".jpg");
  if (regular_file(cover)) return cover.string();
  std::lock_guard l(cover_lock(video));
  // Another thread may have made this cover while this one waited for the volume's lock.
  if (regular_file(cover)) return cover.string();
  std::error_code ec;
  fs::create_directories(cover_folder, ec);
  if (ec) return std::nullopt;
  CoverPictureMaker maker;
  // Copied out so that the shared slot is not held during a slow cover, which would block other
  // volumes.
  if (auto slot = cover_maker().lock()) maker = **slot;
  if (!maker) return std::nullopt;
  const scan::MediaProbe probe = timed_probe(video);
  if (maker(video, cover, probe) && regular_file(cover)) return utf8_lossy(cover.native());
  return std::nullopt;
}

}  // namespace corvak::iceaktar
