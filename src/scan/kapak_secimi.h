#pragma once
// Choosing a clip's cover: the one frame that stands for it in every list.
// A frame taken blindly is often black, a lens cap, a blur or a flat sky, so
// up to five times near the middle are sampled with ffmpeg (LOG and HDR
// converted first), each measured for brightness, detail and sharpness, and
// the best kept. The cover refresh measures an existing cover and, when it is
// weak, looks for a better frame among the cells of the clip's frame sheet or
// with the same five samples, and keeps it only when it beats the old one.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/channel.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::scan {

enum class FrameKind { Absent, Flat, Textured };

// The measure of one grey frame. `value`: the brightness deviation of a flat
// frame, the variance of the 4-neighbour Laplacian (sharpness) of a textured
// one, 0 when absent. `mean` on the 0-255 scale.
struct FrameStats {
  FrameKind kind = FrameKind::Absent;
  double value = 0;
  double mean = 0;
  bool operator==(const FrameStats&) const = default;
};

inline constexpr double kFlatDeviation = 6;
inline constexpr double kGoodMean = 40;
inline constexpr double kGoodSharpness = 100;
inline constexpr int kGraySide = 128;
inline constexpr int kCoverRule = 1;

// Textured, mean at least 40, sharpness at least 100.
bool is_good_frame(const FrameStats& stats);

// Pure. Absent when the buffer holds fewer than width x height bytes.
FrameStats frame_quality_stats(std::span<const std::uint8_t> gray, int width, int height);

struct CoverCandidate {
  FrameStats stats;
  std::int64_t ms = 0;
  std::filesystem::path file;  // while sampling
};

// Pure: the index of the chosen candidate, none for an empty list. Tiers:
// good frames nearest the middle; textured bright frames by sharpness;
// textured frames by mean; flat frames nearest the middle.
std::optional<std::size_t> pick_cover_candidate(std::span<const CoverCandidate> candidates,
                                                std::int64_t middle_ms);

enum class HardwareDecoding { Off, On };

// One ffmpeg run giving the JPEG candidate and its 128 x 128 grey measure.
FrameStats sample_cover_frame(const std::filesystem::path& clip,
                              const std::filesystem::path& candidate, std::int64_t ms,
                              HardwareDecoding hardware,
                              const std::optional<std::string>& transfer);

// The sampled times, in order and without repeats: 50, 40, 60, 30 and 70 %
// of a known duration, else 0 alone.
std::vector<std::int64_t> cover_sample_times(std::optional<std::int64_t> duration_ms);

struct CoverMade {
  bool made = false;
  std::int64_t ms = 0;  // the time of the cover's frame, when made
  bool operator==(const CoverMade&) const = default;
};

// Samples until a good frame, keeps the best as the cover, falls back to 10 %
// and then 0 ms unjudged; candidate files never outlive the call.
CoverMade make_cover_thumbnail(const std::filesystem::path& clip,
                               const std::filesystem::path& cover,
                               std::optional<std::int64_t> duration_ms, HardwareDecoding hardware,
                               const std::optional<std::string>& transfer);

// make_cover_thumbnail timed into the "thumb" stage and counted for the
// usage measurement (a failure only while the clip's file still exists).
CoverMade count_thumbnail_outcome(const std::filesystem::path& clip,
                                  const std::filesystem::path& cover,
                                  std::optional<std::int64_t> duration_ms,
                                  const std::optional<std::string>& transfer);

// A picture (its first frame) as 128 x 128 grey, measured.
FrameStats grab_gray_frame(const std::filesystem::path& picture);

// One time of the clip into the new cover; the file is removed when nothing
// usable was written.
FrameStats sample_cover_at(const std::filesystem::path& clip, const std::filesystem::path& cover,
                           std::int64_t ms, const std::optional<std::string>& transfer);

// One clip of the cover refresh, as the refresh reads it from the catalogue.
struct CoverRefreshItem {
  std::int64_t file_id = 0;
  std::string path;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> color_transfer;
  std::string thumb_path;
  std::optional<std::int64_t> thumb_ms;
  std::optional<std::string> atlas_path;
  std::int64_t atlas_sutun = 0;
  std::vector<std::int64_t> cell_ms;
};

enum class CoverOutcome { Keep, Unreachable, NewCover };

struct CoverRefreshResult {
  std::int64_t file_id = 0;
  CoverOutcome outcome = CoverOutcome::Keep;
  std::string thumb_path;  // new cover only
  std::int64_t thumb_ms = 0;
  std::optional<std::uint64_t> dhash;
  std::optional<double> sharpness;  // textured new covers only
};

// The new file against the current cover under the same rule: it wins only
// when chosen and at another time than `current_thumb_ms`; a loser is removed.
CoverRefreshResult compare_new_cover(std::int64_t file_id, const std::filesystem::path& new_cover,
                                     std::int64_t new_ms, const CoverCandidate& current,
                                     std::int64_t middle_ms,
                                     std::optional<std::int64_t> current_thumb_ms);

// The refresh of one clip. Its clip is read while its volume answers (and
// `stop` does not say so): a clip left on a volume that stopped answering
// comes back Unreachable, so it stays due.
CoverRefreshResult refresh_cover(const CoverRefreshItem& item, const std::filesystem::path& thumbs,
                                 const std::function<bool()>& stop = {});

// What the refresh workers of one check share.
struct CoverRefreshRun {
  std::vector<CoverRefreshItem> items;
  std::atomic<std::size_t> next{0};
  std::filesystem::path thumbs;
  app::AppState* state = nullptr;
  // The start-up check also stops when a command takes the file-mutation flag.
  bool stop_on_mutation = false;
  // Further stop requests (imports and transfers being stopped).
  std::function<bool()> stop_requested;
};

// The body of one refresh worker: items by the shared index until the list
// is used up or a stop comes; one result per item through its own sender.
void choose_cover_frame(CoverRefreshRun& run, app::Channel<CoverRefreshResult>::Sender results);

}  // namespace corvak::scan
