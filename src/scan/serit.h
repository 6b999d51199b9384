#pragma once
// Filmstrips: one JPEG of ten 720 x 540 frames side by side, taken at 5 %,
// 15 % … 95 % of a clip's usable length, for scrubbing over cards of clips
// without a frame sheet. Each tile is one short seeking ffmpeg run and a
// last run joins them; a tile that cannot be decoded repeats its left
// neighbour, else the clip's first frame. Two builds of one clip (the
// background worker and an on-demand request) never overlap: the second
// waits and then finds the finished file, unless the first was left behind
// on a card that stopped answering; nobody waits for that one.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvak::scan {

inline constexpr int kFilmstripFormat = 4;
inline constexpr int kFilmstripTiles = 10;
inline constexpr int kFilmstripTileWidth = 720;
inline constexpr int kFilmstripTileHeight = 540;
// The unreachable-clip channel word of filmstrips.
inline constexpr std::string_view kFilmstripChannel = "serit";

struct FilmstripCandidate {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> color_transfer;
};

// An empty path marks a failed build of a reachable clip.
struct FilmstripResult {
  std::int64_t id = 0;
  std::string path;
  bool operator==(const FilmstripResult&) const = default;
};

// The ten seek times in seconds (pure).
std::vector<double> filmstrip_tile_times(std::optional<std::int64_t> duration_ms);
// Seconds with exactly three decimals.
std::string filmstrip_time_text(double seconds);
// "<folder>/{key}_strip4.jpg".
std::filesystem::path filmstrip_file(const std::filesystem::path& folder,
                                     const std::string& clip_path);
// The same for the clip's size as the caller read it (none: its status could
// not be read), with no look at a clip that may not answer.
std::filesystem::path filmstrip_file(const std::filesystem::path& folder,
                                     const std::string& clip_path,
                                     std::optional<std::uint64_t> size);
// "{key}_strip4.kare{i}.jpg" beside the filmstrip.
std::filesystem::path filmstrip_tile(const std::filesystem::path& strip, int index);
// The filmstrips cache folder beside the thumbnails folder.
std::filesystem::path filmstrip_folder(const std::filesystem::path& thumbs);

// True when the filmstrip file was written; every failure is false. The ten
// tile names are gone when it returns, whatever the outcome.
bool build_filmstrip(const std::filesystem::path& clip, const std::filesystem::path& strip,
                     std::optional<std::int64_t> duration_ms,
                     const std::optional<std::string>& color_transfer);
// The builder, once more with hardware decoding on offer, counted under the
// "filmstrip" stage.
bool make_filmstrip_file(const std::filesystem::path& clip, const std::filesystem::path& strip,
                         std::optional<std::int64_t> duration_ms,
                         const std::optional<std::string>& color_transfer);

// Runs `build` unless the strip exists, never alongside another producer of
// the same strip (the background worker included); true when it exists after.
// A worker's build of it left on a card that does not answer is not waited
// for: false then, unless the strip is there.
bool build_strip_exclusively(const std::filesystem::path& strip,
                             const std::function<bool()>& build);

// One clip's job: names the file, reuses an existing one, notes an
// unreachable clip under "serit" and gives nothing for it, and gives nothing
// either when a failed build was cut short by a stop or by quitting. Its looks
// at the clip and its build are watched calls on the clip's volume: a volume
// that does not answer (or a stop meanwhile) gives nothing at once, noting
// nothing, and the build left behind gives up at its next ffmpeg run, leaving
// nothing beside the strip.
std::optional<FilmstripResult> make_clip_filmstrip(const FilmstripCandidate& candidate,
                                                   const std::filesystem::path& folder,
                                                   const std::atomic<bool>& stop,
                                                   const std::atomic<bool>& closing);

}  // namespace corvak::scan
