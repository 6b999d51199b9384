#pragma once
// One clip of a visual round: its frames through the image engine into unit
// vectors, the judgement whether enough of them were encoded, the store with
// its pass record, and the copy onto the clip's content twins. A clip that
// gets no vectors is counted as failed so that it stops being tried.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "makine/candidates.h"
#include "makine/failures.h"
#include "visual/clip_frames.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::visual {

enum class FrameSource { Yogun, Atlas, Ffmpeg };
std::string_view frame_source_word(FrameSource source);

struct ClipFrames {
  std::vector<ModelFrame> frames;
  FrameSource source = FrameSource::Ffmpeg;
  std::size_t expected = 0;
  std::optional<yogun::ModelKapsami> kept_coverage;  // source Yogun only
  std::filesystem::path model_folder;                // removed after a Yogun store
};

// A frame's vector, or the engine's reason for giving none.
using ImageEncoder =
    std::function<std::expected<std::vector<float>, std::string>(const std::filesystem::path&)>;

struct VisualRound {
  app::AppState& state;
  std::string model_id;
  std::uint64_t generation = 0;  // catalogue_generation at the round's start
  makine::FailureStreak failures{"gorsel", {}};
  std::int64_t stored_vectors = 0;
  ImageEncoder encode = nullptr;  // embed_image when empty
};

// Stopped by the user or the shell: writers stopped, "gorsel" paused or off.
bool visual_work_must_stop(app::AppState& state);

// FramesGone: a listed frame was no longer there when it was encoded (another
// pass replaced the clip's model-frame folder); nothing was judged or stored,
// and the caller gathers the frames again.
enum class ClipEnd { Judged, EndRound, FramesGone };
ClipEnd encode_clip_frames(VisualRound& round, const makine::CandidateRow& clip,
                           const ClipFrames& frames);

}  // namespace corvak::visual
