/*
 * Goes through a round's clips one by one and sends jobs for transcription, preparing the speech
 * audio first when a helper is at hand. Clips without speech get empty markers in the catalogue
 * and send only a progress tick. The catalogue lock is taken for short reads and writes and is not
 * held here during audio extraction. A changed catalogue generation ends the round, since the clip
 * ids belong to the earlier one. When the round is over, vad_gate closes the job channel and then
 * stops the helper.
 */
#include "transcribe/vad_gate.h"

#include <chrono>
#include <utility>

#include "app/app_state.h"
#include "makine/bookkeeping.h"
#include "makine/gates.h"
#include "makine/pause_bits.h"
#include "makine/stage_counters.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "sense/front_of_queue.h"
#include "transcribe/moment_writers.h"

namespace corvak::transcribe {
namespace {

constexpr std::string_view kSpeechActivity = "speech_activity";
constexpr std::string_view kTranscript = "transcript";
constexpr std::string_view kPoisoned = kPoisonedLock;

// How one clip ended for the gate.
enum class Step { Next, End };
using StepResult = std::expected<Step, std::string>;

// Works directly on the caller's input, reordering its clips and sending on its channel, so it
// must not outlive that input.
class Gate {
 public:
  explicit Gate(VadGateInput& input) : in_(input), state_(*input.state) {}

  std::expected<void, std::string> run() {
    for (std::size_t i = 0; i < in_.clips.size(); ++i) {
      // Repeated before each clip so that a newly favoured clip moves up during the round. Clips
      // before i are done and are not moved.
      reorder_from(i);
      if (must_stop()) return {};
      auto step = handle(in_.clips[i]);
      if (!step) return std::unexpected(step.error());
      if (*step == Step::End) return {};
    }
    return {};
  }

 private:
  void reorder_from(std::size_t i) {
    if (in_.clips.size() - i < 2) return;
    std::vector<std::int64_t> front;
    {
      auto list = sense::front_of_queue().lock();
      if (!list) return;
      // Copied so that the list's lock is released before sorting. If the lock can't be had, the
      // clips keep their present order.
      front = **list;
    }
    if (front.empty()) return;
    sense::order_by_front_of_queue(in_.clips.begin() + static_cast<std::ptrdiff_t>(i),
                                   in_.clips.end(), front,
                                   [](const GateClip& c) { return c.file_id; });
  }

  // Asked once before each clip, so a clip already started is not interrupted from here.
  bool must_stop() {
    if (in_.stop && in_.stop->load()) return true;
    if (state_.stopping.load()) return true;
    if (makine::is_channel_paused(kSpeechChannel)) return true;
    if (!makine::channel_enabled(state_, kSpeechChannel)) return true;
    if (makine::battery_gate(kSpeechChannel)) return true;
    return !makine::channel_may_run(state_, kSpeechChannel);
  }

  bool generation_moved() const { return state_.catalogue_generation.load() != in_.generation; }

  bool send(SpeechJob job) { return in_.jobs.send(std::move(job)); }
  Step sent(SpeechJob job) { return send(std::move(job)) ? Step::Next : Step::End; }

  // Runs `write` under the catalogue lock unless the generation moved meanwhile.
  template <typename Write>
  StepResult under_lock(Write write) {
    auto guard = state_.catalogue.lock();
    if (!guard) return std::unexpected(std::string(kPoisoned));
    // Must come after the lock is taken: the catalogue may be reset while this waits, and rows
    // would then be written under ids of the old one. Errors inside write don't reach the caller;
    // the callbacks log them.
    if (generation_moved()) return Step::End;
    write(**guard);
    return Step::Next;
  }

  StepResult handle(const GateClip& clip) {
    // A clip whose volume stopped answering during this round (an earlier
    // clip's programs found it) waits for a later one.
    if (makine::set_aside_for_now(kSpeechChannel, clip.file_id, clip.path)) return Step::Next;
    std::optional<std::int64_t> total;
    {
      auto guard = state_.catalogue.lock();
      if (!guard) return std::unexpected(std::string(kPoisoned));
      total = speech_activity_total(**guard, clip.file_id).value_or(std::nullopt);
    }
    // Zero means analysed and silent. No total means no stored analysis or a failed read, and the
    // clip is then examined; a positive total also goes on, because the audio itself is still
    // needed.
    if (total && *total == 0) return already_silent(clip);
    if (!in_.helper)
      return sent(SpeechClipJob{
          .path = clip.path, .file_id = clip.file_id, .preparation_ms = 0, .prepared = {}});

    const auto started = std::chrono::steady_clock::now();
    auto prepared = extract_speech_audio(clip.file_id, clip.path, in_.work, *in_.helper);
    // Counted before the result is looked at, so failed preparations are part of the figures too.
    makine::count_stage_run(makine::performance_stage("speech_hazirlik"), started);
    const auto ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count());
    // A failed preparation doesn't end the round: the clip is passed on without prepared audio and
    // with the time spent.
    if (!prepared) {
      write_log_line(kLogWarning, fill_in("VAD hazırlığı atlandı (klip {}): {}", clip.file_id,
                                          prepared.error()));
      return sent(SpeechClipJob{
          .path = clip.path, .file_id = clip.file_id, .preparation_ms = ms, .prepared = {}});
    }
    if (std::holds_alternative<NoSpeech>(*prepared)) return no_speech(clip);
    return with_speech(clip, std::get<PreparedSpeechAudio>(std::move(*prepared)), ms);
  }

  StepResult already_silent(const GateClip& clip) {
    // Saves waiting for the lock when the round is already outdated; under_lock repeats the test
    // for a later change.
    if (generation_moved()) return Step::End;
    auto written = under_lock([&](db::Connection& db) {
      log_warning_with_error("VAD kapısı", clip.file_id,
                             write_empty_result_marker(db, clip.file_id, kTranscript, kVadModel));
      log_warning_with_error("VAD kapısı", clip.file_id,
                             copy_results_to_content_twins(db, clip.file_id, kTranscript));
    });
    if (!written || *written == Step::End) return written;
    // Sent after under_lock has released the catalogue, so a slow consumer can't hold it up.
    return sent(SpeechProgressTick{});
  }

  StepResult no_speech(const GateClip& clip) {
    // A stored finding of no speech lets later rounds skip the clip, so it is not written when the
    // work was cut off by a stop, a pause or a disabled channel.
    if (generation_moved() || state_.stopping.load() || makine::is_channel_paused(kSpeechChannel) ||
        !makine::channel_enabled(state_, kSpeechChannel)) {
      write_log_line(kLogInfo, "konuşma: VAD kesildi, 'konuşma yok' yazılmadı");
      return Step::End;
    }
    // Both markers are written before either kind is copied, so the twins receive what was just
    // stored.
    auto written = under_lock([&](db::Connection& db) {
      const std::int64_t id = clip.file_id;
      log_warning_with_error("VAD", id,
                             write_empty_result_marker(db, id, kSpeechActivity, kVadModel));
      log_warning_with_error("VAD", id, write_empty_result_marker(db, id, kTranscript, kVadModel));
      log_warning_with_error("VAD", id, copy_results_to_content_twins(db, id, kSpeechActivity));
      log_warning_with_error("VAD", id, copy_results_to_content_twins(db, id, kTranscript));
    });
    if (!written || *written == Step::End) return written;
    return sent(SpeechProgressTick{});
  }

  StepResult with_speech(const GateClip& clip, PreparedSpeechAudio prepared, std::uint64_t ms) {
    if (generation_moved()) {
      write_log_line(kLogInfo, "konuşma: katalog sıfırlandı, VAD bulgusu yazılmadı");
      // No consumer will see this audio, so nobody else would delete it.
      std::error_code ec;
      std::filesystem::remove(prepared.audio_path, ec);
      return Step::End;
    }
    // A negative density leaves the activity unstored, but the clip still goes on with its audio.
    if (prepared.density >= 0) {
      auto written = under_lock([&](db::Connection& db) {
        log_warning_with_error("konuşma etkinliği", clip.file_id,
                               store_speech_activity(db, clip.file_id, prepared.segments));
        log_warning_with_error("konuşma etkinliği", clip.file_id,
                               copy_results_to_content_twins(db, clip.file_id, kSpeechActivity));
      });
      if (!written || *written == Step::End) return written;
    }
    // The move comes last because the segments are still read for storing above.
    return sent(SpeechClipJob{.path = clip.path,
                              .file_id = clip.file_id,
                              .preparation_ms = ms,
                              .prepared = std::move(prepared)});
  }

  VadGateInput& in_;
  app::AppState& state_;
};

}  // namespace

std::expected<void, std::string> vad_gate(VadGateInput input) {
  auto outcome = Gate(input).run();
  // Closing tells the consumer that no more jobs will come. It comes before stopping the helper,
  // which may have to wait for the process to exit, and happens after an error too.
  input.jobs.close();
  if (input.helper) stop_vad_process(*input.helper);
  return outcome;
}

db::SqlResult<std::optional<std::int64_t>> speech_activity_total(db::Connection& db,
                                                                 std::int64_t file_id) {
  // A missing end counts as the start, and negative lengths count as 0: rows 1000-3000, 5000-NULL
  // and 7000-6500 add up to 2000.
  auto stmt = db.prepare(
      "SELECT COUNT(*), COALESCE(SUM(MAX(COALESCE(end_ms, start_ms) - start_ms, 0)), 0)\n"
      "FROM moments WHERE kind = 'speech_activity' AND file_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(file_id));
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No rows must stay distinct from a total of 0, because the gate skips a clip only on 0.
  if (!*row || stmt->column_int64(0) == 0) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_int64(1));
}

db::SqlResult<void> store_speech_activity(db::Connection& db, std::int64_t file_id,
                                          const std::vector<SpeechSegment>& segments) {
  // An empty list still leaves a marker, so that a silent clip differs from one never analysed.
  if (segments.empty()) return write_empty_result_marker(db, file_id, kSpeechActivity, kVadModel);
  std::vector<MomentInput> moments;
  moments.reserve(segments.size());
  for (const SpeechSegment& s : segments)
    moments.push_back({.start_ms = s.start_ms, .end_ms = s.end_ms, .text = {}, .vec = {}});
  auto stored = replace_channel_moments(db, file_id, kSpeechActivity, kVadModel, moments);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace corvak::transcribe
