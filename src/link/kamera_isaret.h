#pragma once
// Highlight moments that action cameras write into their MP4 files (the
// `HMMT` and `GPMF` children of `moov`/`udta`), kept per clip in the
// catalogue. A pass reads the clips not yet looked at with this reader's
// version; it only ever adds markers.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::link {

inline constexpr std::int64_t kMarkerReaderVersion = 1;
inline constexpr std::string_view kCameraMarkersEvent = "link-kamera-isaret";
inline constexpr std::string_view kMarkerMaker = "GoPro";
// The largest `udta` payload read into memory.
inline constexpr std::uint64_t kMaxUdtaPayload = 16'777'216;
// Values taken from one `HMMT` or `GPMF` box at most.
inline constexpr std::size_t kMaxTimesPerBox = 1000;
// A new marker closer than this to a kept one is the same press.
inline constexpr std::int64_t kMarkerNearMs = 1000;

// Payload start and box end, as file offsets.
struct BoxSpan {
  std::uint64_t payload = 0;
  std::uint64_t end = 0;
  bool operator==(const BoxSpan&) const = default;
};
// The first box of the type among the siblings in [start, end): none when
// the walk ends without it (a malformed box ends it); an error when the file
// could not be read.
std::expected<std::optional<BoxSpan>, std::string> find_box(std::FILE* file, std::uint64_t start,
                                                            std::uint64_t end,
                                                            std::string_view type);

struct ChildBox {
  std::string_view type;
  std::string_view payload;
};
// The sibling boxes of a range in memory, up to the first malformed one.
std::vector<ChildBox> parse_boxes(std::string_view bytes);

// The marker times of a `udta` payload: ascending, without repeats.
std::vector<std::int64_t> highlight_times(std::string_view udta_payload);
// The marker times of a file, empty when it has none (not an MP4, no
// `udta`, too large). An error when the file could not be opened or read: a
// pulled card is asked again by a later pass.
std::expected<std::vector<std::int64_t>, std::string> read_file_highlight_times(
    const std::filesystem::path& path);

struct MarkerCandidate {
  std::int64_t id = 0;
  std::string path;
};
struct ClipMarkers {
  std::int64_t id = 0;
  std::vector<std::int64_t> times;
  std::string kamera{kMarkerMaker};
};

// Reads the candidates one by one, opening each file only when asked for the
// next clip with markers; remembers which files were read to an answer. Each
// file is read on a thread of its own within the volume's stall limit: a
// clip on a volume that stops answering (and every later one on it) is left
// unanswered, a candidate for a later pass. Once `stop` says so, no further
// file is read.
class HighlightMarkerReader {
 public:
  explicit HighlightMarkerReader(std::vector<MarkerCandidate> candidates,
                                 std::function<bool()> stop = {})
      : candidates_(std::move(candidates)), stop_(std::move(stop)) {}
  std::optional<ClipMarkers> next();
  const std::vector<std::int64_t>& answered() const { return answered_; }

 private:
  std::vector<MarkerCandidate> candidates_;
  std::function<bool()> stop_;
  std::size_t at_ = 0;
  std::vector<std::int64_t> answered_;
};
HighlightMarkerReader read_highlight_markers(std::vector<MarkerCandidate> candidates,
                                             std::function<bool()> stop = {});

struct CameraMarker {
  std::int64_t an_ms = 0;
  std::string kamera;
  bool operator==(const CameraMarker&) const = default;
};
nlohmann::ordered_json to_json(const CameraMarker& marker);

db::SqlResult<std::vector<CameraMarker>> load_camera_markers(db::Connection& db,
                                                             std::int64_t file_id);

// The times worth storing: more than 1000 ms from every stored marker and
// from every one taken before it.
std::vector<std::int64_t> markers_to_insert(const std::vector<CameraMarker>& stored,
                                            const std::vector<std::int64_t>& found);

void emit_camera_markers_event(const app::App* app);

// The catalogue lock is held only around its queries and writes, never while
// files are read.
void scan_camera_markers(const app::App* app, app::AppState& state);

// The start-up pass: waits, then runs once if it can take the transfer turn
// flag; when a transfer holds it the pass is skipped.
inline constexpr std::chrono::milliseconds kMarkerThreadDelay{5000};
void camera_marker_thread(std::weak_ptr<app::App> app,
                          std::chrono::milliseconds delay = kMarkerThreadDelay);

}  // namespace corvak::link
