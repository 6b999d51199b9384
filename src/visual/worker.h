#pragma once
// The visual worker: a long-lived thread that gives every catalogued clip
// frame vectors of the visual model, one bounded round at a time, taking
// turns with the other analysis workers.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "visual/clip_frames.h"
#include "visual/frame_encoding.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::visual {

// The dense scan's stop test for a round begun at `generation`.
bool visual_round_cancelled(app::AppState& state, std::uint64_t generation);

// Whether the text-recognition worker still needs this clip's text (so a
// dense scan should look for text rectangles too). Caller holds the lock.
bool ocr_wants_dense_text(db::Connection& db, std::int64_t file_id);

// The scan's detection cache for the text pass, written under a temporary
// name and moved into place.
bool write_detection_cache(const yogun::DenseScanResult& result, const std::vector<double>& times,
                           const std::filesystem::path& cache_file);

// The clip's frames: dense-scan key frames, the sheet's model frames or
// ffmpeg grabs; none when the round must end (a stopped scan).
std::optional<ClipFrames> gather_clip_frames(VisualRound& round, const makine::CandidateRow& clip,
                                             const std::filesystem::path& work,
                                             const std::filesystem::path& atlas,
                                             bool text_available);

// Answers the number of clips handled, or an error text.
std::expected<std::uint64_t, std::string> run_visual_round(app::App* app, app::AppState& state,
                                                           std::string_view suffix,
                                                           std::optional<std::uint64_t> bound);

void visual_worker_loop(std::weak_ptr<app::App> app);

}  // namespace corvak::visual
