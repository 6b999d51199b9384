/*
 * Runs one speech pass over clip jobs, which come from the look-ahead queue first and then from
 * the channel. When a prepared clip has no cached result, it pulls waiting jobs into the queue,
 * leads a batch made from them, and leaves the other members' results keyed by file id until their
 * own turn. Batch members therefore stay in the queue, and storing still happens one clip at a
 * time in job order. The stop tests and the catalogue generation are checked again before a result
 * is written, because both can change during a long whisper run.
 */
#include "transcribe/toplu.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "app/app_state.h"
#include "makine/channel_state.h"
#include "makine/coverage.h"
#include "makine/failures.h"
#include "makine/gates.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "platform/path_queries.h"
#include "runtime/clock.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "transcribe/cozum.h"
#include "transcribe/moment_writers.h"
#include "transcribe/speech_children.h"
#include "transcribe/tek_cozum.h"
#include "transcribe/vad_gate.h"

namespace corvak::transcribe {

// An empty span map alone does not mean silence. With a negative density the clip is still
// transcribed, and batch_audio_ms then takes its length from the file size.
bool silent_by_voice_activity(const SpeechClipJob& job) {
  return job.prepared && job.prepared->span_map.empty() && job.prepared->density >= 0.0F;
}

std::int64_t batch_audio_ms(const PreparedSpeechAudio& audio) {
  if (!audio.span_map.empty()) {
    std::int64_t total = 0;
    for (const auto& span : audio.span_map)
      total += std::max<std::int64_t>(0, span.end_ms - span.start_ms);
    return total;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(audio.audio_path, ec);
  // Counts 32 bytes as one millisecond, so 320,000 bytes give 10,000 ms. The file header is
  // included, which is close enough for filling a batch; wav_audio_ms subtracts it.
  return ec ? 0 : static_cast<std::int64_t>(size / 32);
}

std::vector<const SpeechClipJob*> form_batch(const SpeechClipJob& current,
                                             const std::deque<SpeechJob>& queue) {
  // The leading clip is added without a length test, so a clip longer than the limit still runs,
  // alone.
  std::vector<const SpeechClipJob*> batch{&current};
  std::int64_t total = current.prepared ? batch_audio_ms(*current.prepared) : 0;
  for (const auto& job : queue) {
    const auto* clip = std::get_if<SpeechClipJob>(&job);
    if (!clip || !clip->prepared || silent_by_voice_activity(*clip)) continue;
    const auto length = batch_audio_ms(*clip->prepared);
    // With 60,000 ms in the batch, a 25,000 ms clip fits (85,000), but a following 10,000 ms clip
    // would make 95,000 and ends the batch. Later, shorter clips are not tried.
    if (batch.size() >= kBatchClips || total + length > kBatchAudioMs) break;
    batch.push_back(clip);
    total += length;
  }
  return batch;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kChannel = "konusma";
constexpr std::string_view kSilentModel = "silero-vad-v5.1.2";

// Called once per clip, also for batches, where each member adds its share of the time. Total
// divided by count thus stays a per-clip average.
void add_speech_stage(std::uint64_t ms) {
  auto& stage = makine::performance_stage("speech");
  stage.count.fetch_add(1);
  stage.total_ms.fetch_add(ms);
}

// The parser gets both lists or nothing: a negative density or one empty list gives no context.
std::optional<SpeechSpanContext> span_context(const PreparedSpeechAudio& audio) {
  if (audio.density < 0.0F || audio.span_map.empty() || audio.segments.empty()) return std::nullopt;
  SpeechSpanContext context;
  for (const auto& s : audio.span_map) context.span_map.emplace_back(s.start_ms, s.end_ms);
  for (const auto& s : audio.segments) context.speech_spans.emplace_back(s.start_ms, s.end_ms);
  return context;
}

std::vector<konusma_kalibre::TimeSpan> clip_spans(const PreparedSpeechAudio& audio) {
  std::vector<konusma_kalibre::TimeSpan> spans;
  for (const auto& s : audio.span_map) spans.emplace_back(s.start_ms, s.end_ms);
  return spans;
}

std::optional<std::int64_t> wav_audio_ms(const fs::path& wav) {
  std::error_code ec;
  const auto size = fs::file_size(wav, ec);
  if (ec) return std::nullopt;
  // Takes off a 44-byte WAV header first: 320,044 bytes give 10,000 ms. The comparison must come
  // before the subtraction, because the size is unsigned and a shorter file would wrap to a huge
  // length.
  return size > 44 ? static_cast<std::int64_t>((size - 44) / 32) : 0;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A batch member's result, kept until the clip reaches the front. An empty outcome means no
// transcript was produced, and `stopped` then decides whether store counts that as a failure.
struct Finished {
  std::optional<TranscriptionOutcome> outcome;
  std::uint64_t share_ms = 0;
  bool stopped = false;  // its run was killed to free the machine
};

class Driver {
 public:
  explicit Driver(BatchPass& pass) : p_(pass) {}

  std::expected<void, std::string> run() {
    for (;;) {
      // These gates are tested between jobs only. Ending here is a normal return, not an error.
      if (makine::is_channel_paused(kChannel) || !makine::channel_enabled(p_.state, kChannel) ||
          makine::battery_gate(kChannel) || !makine::channel_may_run(p_.state, kChannel))
        return {};
      auto next = take();
      if (!next) return {};
      auto* clip = std::get_if<SpeechClipJob>(&*next);
      if (!clip) {
        // A job that is not a clip does no work but still counts towards the total.
        progress();
        continue;
      }
      auto step = handle(*clip);
      if (!step) return std::unexpected(step.error());
      if (!*step) return {};
    }
  }

 private:
  // Narrower than the gates in run: the battery and channel_may_run are left out, so a change in
  // those alone does not throw away a clip already in progress.
  bool running() const {
    return !p_.state.stopping.load() && !makine::is_channel_paused(kChannel) &&
           makine::channel_enabled(p_.state, kChannel);
  }
  bool same_catalogue() const { return p_.state.catalogue_generation.load() == p_.generation; }

  std::optional<SpeechJob> take() {
    // Queued jobs left the channel earlier than anything still in it, so taking them first keeps
    // the order.
    if (!p_.queue.empty()) {
      SpeechJob job = std::move(p_.queue.front());
      p_.queue.pop_front();
      return job;
    }
    for (;;) {
      // The wait is cut into one-second slices so that a quiet channel cannot hide a stop, a pause
      // or a catalogue reset.
      if (auto job = p_.jobs.recv_for(std::chrono::seconds(1))) return job;
      if (p_.jobs.closed() || p_.state.stopping.load() || makine::is_channel_paused(kChannel) ||
          !makine::channel_enabled(p_.state, kChannel) || !same_catalogue())
        return std::nullopt;
    }
  }

  void progress() {
    ++processed_;
    makine::report_progress(
        makine::ProgressRecord{"", "speech" + p_.kind_suffix, processed_, p_.total});
  }

  // False: stop the pass quietly.
  std::expected<bool, std::string> handle(SpeechClipJob& job) {
    // The job has already left the queue, so its WAV is reported here for the pass to remove.
    p_.current_audio = job.prepared ? job.prepared->audio_path : fs::path();
    makine::set_channel_state(kChannel, "calisiyor", std::nullopt, std::nullopt,
                              path_file_name(job.path));
    const auto start = Clock::now();
    // The count is compared again after the run; a difference is read as the run having been
    // killed.
    const auto kills = transcription_kill_count();
    if (!job.prepared) {
      std::optional<std::int64_t> activity;
      {
        // The lock is held only for this lookup, not for the long transcription below.
        auto db = p_.state.catalogue.lock();
        if (!db) return std::unexpected(std::string(kPoisonedLock));
        // A failed read leaves `activity` empty. Only a known total of zero skips whisper; an
        // unknown one transcribes the whole audio.
        if (auto total = speech_activity_total(**db, job.file_id)) activity = *total;
      }
      if (activity && *activity == 0) return silent(job);
      auto outcome = prepare_full_audio_job(job.file_id, job.path, p_.work, p_.languages);
      const auto took = ms_since(start);
      add_speech_stage(took);
      return store(job, std::move(outcome), took, transcription_kill_count() != kills);
    }
    if (silent_by_voice_activity(job)) return silent(job);
    if (!results_.contains(job.file_id)) {
      // The queue must be filled before the batch is formed, because form_batch returns pointers
      // into it.
      top_up();
      run_batch(job);
    }
    // Extracting removes the entry, so the cache holds only clips still waiting. The current clip
    // leads its own batch and gets an entry there; a missing one would be handled as a failed
    // clip.
    auto found = results_.extract(job.file_id);
    if (found.empty()) return store(job, std::nullopt, ms_since(start), false);
    return store(job, std::move(found.mapped().outcome), found.mapped().share_ms,
                 found.mapped().stopped);
  }

  std::expected<bool, std::string> silent(const SpeechClipJob& job) {
    if (!same_catalogue()) {
      write_log_line(kLogInfo, "konuşma: katalog sıfırlandı, vad sonucu yazılmadı");
      return false;
    }
    if (!running()) {
      write_log_line(kLogInfo, "konuşma: iş kesildi, vad sonucu yazılmadı");
      return false;
    }
    {
      auto db = p_.state.catalogue.lock();
      if (!db) {
        write_log_line(
            kLogWarning,
            fill_in("konuşma sonucu yazılamadı: katalog kilidi zehirlendi: {}", kPoisonedLock));
        return std::unexpected(std::string(kPoisonedLock));
      }
      // The generation may have changed while waiting for the lock, so it is tested again under
      // it.
      if (!same_catalogue()) return false;
      // Failed writes are logged and the pass goes on; only a poisoned lock ends it with an error.
      if (auto w = write_empty_result_marker(**db, job.file_id, "transcript", kSilentModel); !w)
        write_log_line(kLogWarning, fill_in("konuşma (vad) sonucu yazılamadı (klip {}): {}",
                                            job.file_id, w.error().message));
      if (auto c = copy_results_to_content_twins(**db, job.file_id, "transcript"); !c)
        write_log_line(kLogWarning,
                       fill_in("konuşma (vad) sonucu kopyalara yayılamadı (klip {}): {}",
                               job.file_id, c.error().message));
    }
    makine::measure_channel_run(kChannel, job.preparation_ms);
    progress();
    return true;
  }

  void top_up() {
    // Takes only what is already waiting and never blocks. Jobs that form_batch passes over fill
    // places too, so a full queue can still give a small batch.
    while (p_.queue.size() < kBatchClips) {
      auto more = p_.jobs.try_recv();
      if (!more) break;
      p_.queue.push_back(std::move(*more));
    }
  }

  void run_batch(const SpeechClipJob& current) {
    const auto members = form_batch(current, p_.queue);
    const auto start = Clock::now();
    const auto kills = transcription_kill_count();
    const std::string language = language_argument(p_.languages);
    std::vector<WhisperJob> runs;
    for (const auto* m : members)
      runs.push_back({m->prepared->audio_path, p_.work / fill_in("vad-{}-result", m->file_id)});
    WhisperRunResult result;
    if (const auto program = makine::find_whisper_program()) {
      probe_coreml_encoder(*program);
      result = run_whisper(*program, language, runs);
      if (result.status == WhisperStatus::Cut)
        write_log_line(kLogWarning,
                       "toplu konuşma çözümlemesi yarıda kaldı — eksikler tek tek denenecek");
      else if (result.status == WhisperStatus::NotStarted)
        write_log_line(kLogWarning, "toplu konuşma çözümlemesi başlatılamadı");
    }
    std::vector<std::optional<SingleRun>> outputs;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto& audio = *members[i]->prepared;
      const fs::path json_path = runs[i].output_base.string() + ".json";
      std::optional<SingleRun> out;
      // Output is looked for per clip, whatever the run's status, so clips finished before a cut
      // keep their results. A missing file and unparsable JSON both leave the clip without output.
      if (const auto json = read_text(json_path)) {
        if (auto parsed =
                parse_whisper_json(*json, wav_audio_ms(audio.audio_path), span_context(audio),
                                   result.dtw_used ? WordTiming::Dtw : WordTiming::TokenOffsets))
          out = SingleRun{std::move(*parsed),
                          detected_language_probability(result, audio.audio_path, false)};
        // Removed even when parsing failed, so a later run using the same name cannot pick up
        // stale output.
        std::error_code ec;
        fs::remove(json_path, ec);
      }
      outputs.push_back(std::move(out));
    }
    std::vector<std::optional<TranscriptionOutcome>> outcomes;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto& m = *members[i];
      const auto& audio = *m.prepared;
      std::error_code ec;
      if (!outputs[i]) {
        // When the run was stopped on request or the pass is ending, a missing clip is given up
        // here. Otherwise it is tried alone, and that outcome is used as returned, without the
        // filter and mapping below.
        if (result.stopped_on_request || !running() || !same_catalogue()) {
          fs::remove(audio.audio_path, ec);
          outcomes.emplace_back(std::nullopt);
          continue;
        }
        write_log_line(kLogInfo, "toplu çözümde çıktısı gelmeyen klip tek başına deneniyor");
        outcomes.push_back(prepare_speech_spans_job(m, p_.work, p_.languages));
        continue;
      }
      std::optional<TranscriptionOutcome> outcome =
          language == "auto"
              ? accept_detected_language(*outputs[i], audio.audio_path, runs[i].output_base,
                                         p_.languages, span_context(audio))
              : std::optional(
                    outcome_of(std::move(outputs[i]->parsed), forced_model_tag(language)));
      // accept_detected_language is handed the WAV's path, so the file can go only after that
      // call.
      fs::remove(audio.audio_path, ec);
      // The ambience filter runs before the mapping, so it sees times that are not yet clip times.
      if (outcome)
        outcome = map_to_clip_time(filter_sentences_by_ambience(std::move(*outcome), audio.windows),
                                   clip_spans(audio));
      outcomes.push_back(std::move(outcome));
    }
    const auto took = ms_since(start);
    std::int64_t audio_total = 0;
    for (const auto* m : members) audio_total += batch_audio_ms(*m->prepared);
    for (std::size_t i = 0; i < members.size(); ++i) {
      // The batch's time is split by audio length: 12,000 ms spent on 90,000 ms of audio charges a
      // 30,000 ms clip 4,000 ms. When no length is known the split is even, which also avoids a
      // division by zero.
      const auto share =
          audio_total > 0
              ? took * static_cast<std::uint64_t>(batch_audio_ms(*members[i]->prepared)) /
                    static_cast<std::uint64_t>(audio_total)
              : took / members.size();
      add_speech_stage(share);
      // One kill during the batch marks all members left without an outcome, since the count does
      // not tell which run was hit.
      const bool stopped = !outcomes[i] && transcription_kill_count() != kills;
      results_[members[i]->file_id] = Finished{std::move(outcomes[i]), share, stopped};
    }
  }

  std::expected<bool, std::string> store(const SpeechClipJob& job,
                                         std::optional<TranscriptionOutcome> outcome,
                                         std::uint64_t took, bool stopped) {
    // The slower of preparation and transcription is measured, not their sum.
    if (running()) makine::measure_channel_run(kChannel, std::max(job.preparation_ms, took));
    // The clip is not counted yet, hence the + 1: the first log comes with the 50th job.
    if ((processed_ + 1) % 50 == 0)
      log_helper_memory(fill_in("konuşma {}/{}", processed_ + 1, p_.total));
    if (!outcome) {
      // A run killed to free the machine (in-clip search, eject) is no fault
      // of the clip: it stays a candidate without a failure counted.
      if (stopped) {
        progress();
        return true;
      }
      write_log_line(
          kLogWarning,
          fill_in("konuşma çözümlenemedi (klip {}): klip kuyrukta bırakıldı", job.file_id));
      // A failure is counted only while the pass is live, so a stop or reset is not held against
      // the clip. A true answer from the recorder ends the pass.
      if (running() && same_catalogue() &&
          makine::record_analysis_failure(p_.state, streak_, job.file_id, job.path,
                                          "konuşma çözümlenemedi"))
        return false;
      progress();
      return true;
    }
    if (!same_catalogue()) {
      write_log_line(kLogInfo, "konuşma: katalog sıfırlandı, yolda olan sonuç yazılmadı");
      return false;
    }
    if (!running()) {
      write_log_line(kLogInfo, "konuşma: iş kesildi, yarım sonuç yazılmadı");
      return false;
    }
    {
      auto db = p_.state.catalogue.lock();
      if (!db) return std::unexpected(std::string(kPoisonedLock));
      // Tested again under the lock, as in silent.
      if (!same_catalogue()) return false;
      makine::clear_analysis_failure(**db, streak_, job.file_id);
      if (auto w = store_transcription(**db, job.file_id, *outcome); !w)
        write_log_line(kLogWarning, fill_in("konuşma sonucu yazılamadı (klip {}): {}", job.file_id,
                                            w.error().message));
      if (auto c = copy_results_to_content_twins(**db, job.file_id, "transcript"); !c)
        write_log_line(kLogWarning, fill_in("konuşma sonucu kopyalara yayılamadı (klip {}): {}",
                                            job.file_id, c.error().message));
    }
    if (!outcome->sentences.empty()) ++p_.with_text;
    progress();
    return true;
  }

  BatchPass& p_;
  std::uint64_t processed_ = 0;
  // Filled by run_batch and emptied one clip at a time by handle.
  std::unordered_map<std::int64_t, Finished> results_;
  makine::FailureStreak streak_{std::string(kChannel), {}};
};

}  // namespace

// The result cache lives in the Driver, so outcomes not yet stored when run returns are dropped
// with it.
std::expected<void, std::string> transcribe_batch(BatchPass& pass) { return Driver(pass).run(); }

// Returns only once the channel is closed, so the sending side must already be on its way to
// stopping.
void discard_prepared_jobs(std::deque<SpeechJob>& queue, SpeechJobChannel::Receiver& jobs) {
  auto remove_audio = [](const SpeechJob& job) {
    if (const auto* clip = std::get_if<SpeechClipJob>(&job); clip && clip->prepared) {
      std::error_code ec;
      fs::remove(clip->prepared->audio_path, ec);
    }
  };
  for (const auto& job : queue) remove_audio(job);
  queue.clear();
  // The preparation side may be blocked on a full channel: taking its jobs
  // lets it see the stop flag and end.
  while (!jobs.closed())
    if (auto job = jobs.recv_for(std::chrono::milliseconds(100))) remove_audio(*job);
}

}  // namespace corvak::transcribe
