#pragma once
// The thumbnail pass: every clip that has neither a frame sheet nor a cover
// gets one made with ffmpeg. The driver selects the clips, starts between
// two and six workers and alone writes what they report. Between clips the
// workers wait in 60 ms steps while `AppState::foreground_requests` (the
// count of running foreground frame grabs, a user's still-frame saves) is
// above zero, as the cover refresh and the darkness pass do.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_forward.h"
#include "app/channel.h"

namespace corvak::onbellek {

struct ThumbnailItem {
  std::int64_t file_id = 0;
  std::string path;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> color_transfer;
};

// One finished clip. No path: the worker made no cover for a reachable clip.
// No time: the cover file was there already (the stored time stays).
struct ThumbnailReport {
  std::optional<std::string> thumb_path;
  std::int64_t file_id = 0;
  std::optional<std::int64_t> thumb_ms;
};

// What the workers of one pass share with the driver.
struct ThumbnailRun {
  std::vector<ThumbnailItem> items;
  std::atomic<std::size_t> next{0};
  // Counted and reported under one lock, so the page never sees the count go back.
  std::mutex progress_mutex;
  std::size_t done = 0;
  std::atomic<std::size_t> failed{0};
  std::filesystem::path thumbs;
  const app::App* app = nullptr;  // progress
  app::AppState* state = nullptr;
};

// The body of one worker, holding its own sender: the driver sees the
// channel close when the last worker ends.
void run_thumbnail_pass(ThumbnailRun& run, app::Channel<ThumbnailReport>::Sender reports);

// min(candidates, 2 x processors / 3 held to 2 ... 6); 2 when unknown (0).
std::size_t thumbnail_worker_count(std::size_t candidates, unsigned processors);

struct ThumbnailPassOptions {
  // The online processors; none: read from the system.
  std::optional<unsigned> processors;
  // Asked once at the start; a clip failing without ffmpeg is marked
  // 'arac_yok' and tried again once the program is there.
  std::function<bool()> ffmpeg_available;
  // Also the clips whose frame sheet gave them no cover or whose cover was
  // cleared since: the user's repair makes every missing cover.
  bool with_sheets = false;
};

// Gives the number of covers written, or the error that ended the pass
// (thumbnails folder, lock, candidate query).
std::expected<std::uint64_t, std::string> refresh_covers_parallel(
    const app::App* app, app::AppState& state, const ThumbnailPassOptions& options = {});

}  // namespace corvak::onbellek
