/*
 * Turns the frames of one clip into unit-length vectors, one frame at a time, and then judges the
 * clip as a whole. If at least half of the expected frames were encoded, the vectors are stored
 * with a record of the pass; otherwise a failure is recorded for the clip. A stop request or a
 * moved catalogue generation ends the round without storing. A judged clip is finally copied to
 * its twins.
 */
#include "visual/frame_encoding.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "app/app_state.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "makine/stage_counters.h"
#include "makine/visual_model_client.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "visual/store.h"

namespace corvak::visual {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kChannel = "gorsel";
constexpr auto kSlowFrame = std::chrono::seconds(10);
// Two failures are passed over; the third ends the clip's loop.
constexpr int kFrameFailuresTolerated = 2;

// Touches only frames grabbed with ffmpeg; listed frames stay in their folder.
void remove_grabbed(const ClipFrames& frames, std::size_t from) {
  if (frames.source != FrameSource::Ffmpeg) return;
  for (std::size_t i = from; i < frames.frames.size(); ++i) {
    std::error_code ignored;
    fs::remove(frames.frames[i].path, ignored);
  }
}

// (3, 4) has length 5 and becomes (0.6, 0.8). A vector of nearly zero length stays as it is, since
// dividing by it would give huge or undefined values.
void scale_to_unit_length(std::vector<float>& values) {
  float sum = 0;
  for (float v : values) sum += v * v;
  const float length = std::sqrt(sum);
  if (length > std::numeric_limits<float>::epsilon())
    for (float& v : values) v /= length;
}

// A listed frame that failed and is no longer a file was taken away under us.
bool listed_frame_gone(const ClipFrames& frames, const fs::path& frame) {
  if (frames.source == FrameSource::Ffmpeg) return false;
  std::error_code ec;
  return !fs::is_regular_file(frame, ec);
}

bool generation_moved(const VisualRound& round) {
  return round.state.catalogue_generation.load() != round.generation;
}

// The last number counts what is missing. For Yogun frames with kept coverage, `istenen` 8, 6
// encoded and `taranamayan` 1 give 1 + 2 = 3; otherwise it is expected minus encoded, never below
// 0.
ocr::VisualPassRecord pass_record(const ClipFrames& frames, std::size_t encoded) {
  const auto k = static_cast<std::int64_t>(encoded);
  if (frames.source == FrameSource::Yogun && frames.kept_coverage) {
    const auto& c = *frames.kept_coverage;
    const auto istenen = static_cast<std::int64_t>(c.istenen);
    return {kVisualPassVersion,
            "yogun",
            static_cast<std::int64_t>(c.taranan),
            k,
            static_cast<std::int64_t>(c.benzer),
            static_cast<std::int64_t>(c.taranamayan) + std::max<std::int64_t>(istenen - k, 0)};
  }
  const auto e = static_cast<std::int64_t>(frames.expected);
  return {kVisualPassVersion,
          std::string(frame_source_word(frames.source)),
          e,
          k,
          0,
          std::max<std::int64_t>(e - k, 0)};
}

// Every live twin ends up as the clip is, stored or not.
void mirror_to_twins(VisualRound& round, std::int64_t file_id) {
  // A poisoned lock skips the copy; the next store of the clip tries again.
  if (auto db = round.state.catalogue.lock())
    (void)copy_visual_to_twins(**db, file_id, round.model_id);
}

}  // namespace

std::string_view frame_source_word(FrameSource source) {
  switch (source) {
    case FrameSource::Yogun:
      return "yogun";
    case FrameSource::Atlas:
      return "atlas";
    case FrameSource::Ffmpeg:
      return "ffmpeg";
  }
  return "ffmpeg";
}

// One of the three conditions is enough. It is asked before each frame and again after the loop,
// so a stop waits for at most the frame being encoded.
bool visual_work_must_stop(app::AppState& state) {
  return state.stop_passes.load() || (makine::pause_bits() & makine::kPauseGorsel) != 0 ||
         !makine::channel_enabled(state, kChannel);
}

ClipEnd encode_clip_frames(VisualRound& round, const makine::CandidateRow& clip,
                           const ClipFrames& frames) {
  // An encoder set in the round takes the place of the model client.
  const ImageEncoder encode = round.encode ? round.encode : ImageEncoder(makine::embed_image);
  std::vector<FrameVector> vectors;
  int failures = 0;
  std::string first_reason;
  for (std::size_t i = 0; i < frames.frames.size(); ++i) {
    if (visual_work_must_stop(round.state)) {
      // Frame i has not been encoded yet, so the cleanup includes it.
      remove_grabbed(frames, i);
      return ClipEnd::EndRound;
    }
    const auto started = makine::mono_now();
    const auto steady_started = std::chrono::steady_clock::now();
    auto vec = encode(frames.frames[i].path);
    const auto took = makine::mono_now() - started;
    makine::record_stage_time(makine::perf_stage_index("visual_kodla"), steady_started);
    // A grabbed frame is deleted whether or not it could be encoded, which is why a later cleanup
    // starts at i + 1.
    if (frames.source == FrameSource::Ffmpeg) {
      std::error_code ignored;
      fs::remove(frames.frames[i].path, ignored);
    }
    if (!vec) {
      // The clip is not judged in this case: no failure is recorded and the vectors made so far
      // are dropped.
      if (listed_frame_gone(frames, frames.frames[i].path)) return ClipEnd::FramesGone;
      if (first_reason.empty()) first_reason = vec.error();
      // The cast cuts to whole seconds, so a failure after 9.9 s does not count as slow. A slow
      // frame that succeeds never gets here.
      if (std::chrono::duration_cast<std::chrono::seconds>(took) >= kSlowFrame ||
          failures >= kFrameFailuresTolerated) {
        remove_grabbed(frames, i + 1);
        break;
      }
      ++failures;
      continue;
    }
    scale_to_unit_length(*vec);
    vectors.push_back({frames.frames[i].start_ms, std::move(*vec)});
  }

  // Encoding takes time, so both conditions are checked again before a failure is recorded or a
  // vector is written.
  if (visual_work_must_stop(round.state) || generation_moved(round)) return ClipEnd::EndRound;
  const std::size_t expected = frames.expected;
  if (vectors.size() < expected)
    write_log_line(kLogWarning, fill_in("görüntü: klip {} için {}/{} kare kodlandı", clip.id,
                                        vectors.size(), expected));
  if (!first_reason.empty())
    write_log_line(kLogWarning,
                   fill_in("görüntü: klip {} karesi kodlanamadı: {}", clip.id, first_reason));
  // Of 7 expected frames, 4 are enough (8 >= 7) and 3 are not (6 < 7). Clearing the list sends the
  // clip down the failure branch.
  if (2 * vectors.size() < expected) vectors.clear();

  if (vectors.empty()) {
    if (makine::record_analysis_failure(round.state, round.failures, clip.id, clip.path,
                                        "kare kodlanamadı"))
      return ClipEnd::EndRound;
  } else {
    const auto record = pass_record(frames, vectors.size());
    // A poisoned lock: nothing is written this time.
    if (auto db = round.state.catalogue.lock()) {
      // The generation may have moved while this thread waited for the lock, so it is compared
      // once more with the lock held.
      if (generation_moved(round)) return ClipEnd::EndRound;
      auto stored = write_embeddings(**db, clip.id, round.model_id, vectors, record);
      if (stored) {
        makine::clear_analysis_failure(**db, round.failures, clip.id);
        round.stored_vectors += *stored;
        // The folder goes only after the vectors are stored; when writing fails, its frames stay
        // on disk.
        if (frames.source == FrameSource::Yogun) {
          std::error_code ignored;
          fs::remove_all(frames.model_folder, ignored);
        }
      } else {
        write_log_line(kLogWarning, fill_in("vektörler yazılamadı (klip {}): {}", clip.id,
                                            failure_text(stored.error())));
      }
    }
  }
  // The catalogue lock taken above has been released by now; mirror_to_twins takes it again
  // itself.
  mirror_to_twins(round, clip.id);
  return ClipEnd::Judged;
}

}  // namespace corvak::visual
