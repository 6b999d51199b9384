/*
 * Runs the background speech work in cycles with sleeps between them. A cycle passes the gate,
 * takes the analysis turn, then measures levels, draws traces, renews the silence markers and
 * transcribes. That order matters: the markers are chosen by the audio levels in the files table,
 * and they are in place before the speech pass starts. The worker holds the application through a
 * weak pointer and locks it for one cycle at a time, so it does not keep it alive while sleeping.
 */
#include "transcribe/worker.h"

#include "app/app.h"
#include "app/app_state.h"
#include "makine/candidates.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "makine/worker_gate.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "transcribe/konusma_turu.h"
#include "transcribe/languages.h"
#include "transcribe/passes.h"

namespace corvak::transcribe {
namespace {

constexpr std::string_view kChannel = "konusma";

// Deleted rows of one statement, or none when it failed.
std::optional<std::uint64_t> deleted(db::Connection& db, const std::string& sql, bool threshold) {
  // Binds the threshold as ?1 for the statement that has that parameter. None stops the clean-up,
  // while 0 deleted rows lets it go on.
  const auto done = threshold ? db.execute(sql, makine::kSilenceThresholdDb) : db.execute(sql);
  if (!done) return std::nullopt;
  return static_cast<std::uint64_t>(db.changes());
}

}  // namespace

std::uint64_t clean_up_speech_markers(db::Connection& db) {
  // Markers an earlier frequency-band gate left without words.
  const auto band =
      deleted(db,
              "DELETE FROM moments WHERE kind = 'transcript' AND model = 'band-filter' "
              "AND TRIM(COALESCE(text, '')) = ''",
              false);
  if (!band) return 0;
  if (!deleted(db,
               "DELETE FROM moments WHERE kind = 'speech_activity' AND model = 'frequency-gate'",
               false))
    return 0;
  // A clip found louder since (or no longer measured) is listened to again.
  const auto louder =
      deleted(db,
              "DELETE FROM moments WHERE kind = 'transcript' AND model = 'silence-gate' "
              "AND file_id IN (SELECT id FROM files WHERE audio_db IS NULL OR audio_db > ?1)",
              true);
  if (!louder) return 0;
  if (*band + *louder > 0)
    write_log_line(
        kLogInfo, fill_in("konuşma kapıları: {} klip yeniden dinlenecek (frekans {}, sessizlik {})",
                          *band + *louder, *band, *louder));
  // Runs after the deletes, because NOT EXISTS skips a clip that still has a transcript row of any
  // model. The level test is the opposite of the one above (at most the threshold, against above
  // it or NULL), so a marker deleted there does not come straight back. The empty row from 0 to 0
  // also keeps a second run from marking the clip again.
  const auto marked = db.execute(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model)\n"
      "SELECT f.id, 0, 0, 'transcript', '', 'ai', 'silence-gate' FROM files f\n"
      "WHERE f.deleted_at IS NULL AND f.audio_db IS NOT NULL AND f.audio_db <= ?1\n"
      "AND NOT EXISTS (SELECT 1 FROM moments m WHERE m.file_id = f.id AND m.kind = 'transcript')",
      makine::kSilenceThresholdDb);
  if (!marked) return 0;
  const auto n = static_cast<std::uint64_t>(db.changes());
  if (n > 0) write_log_line(kLogInfo, fill_in("sessizlik kapısı: {} klip işaretlendi", n));
  return n;
}

SpeechWorkerContext speech_worker_context(std::weak_ptr<app::App> app) {
  SpeechWorkerContext context;
  context.app = std::move(app);
  // The answer is always true, so with this context the thread ends only when the application is
  // gone.
  context.sleep = [](std::string_view channel, std::uint64_t seconds) {
    makine::worker_sleep(channel, seconds);
    return true;
  };
  context.levels = &measure_audio_levels;
  context.traces = &build_sound_traces;
  context.speech = [](const std::shared_ptr<app::AppState>& state,
                      const transcribe::SpeechLanguageChoice& languages,
                      std::optional<std::size_t> limit) {
    return transcribe::speech_round(state, languages, "", limit);
  };
  return context;
}

SpeechCycle run_speech_worker_cycle(const SpeechWorkerContext& context) {
  auto app = context.app.lock();
  auto state = app ? app->try_state() : nullptr;
  if (!state || !makine::worker_may_run(*state, kChannel)) return SpeechCycle::Refused;
  auto turn = makine::take_analysis_turn(*state, kChannel);
  if (!turn) return SpeechCycle::TurnTaken;
  app::CountedScope running(state->analysis_rounds_running);
  makine::set_channel_state(kChannel, "calisiyor");
  const auto limit = makine::warmup_allowance(kChannel);

  // Their errors only cost this cycle's measurements: the clips stay candidates.
  const auto levels = context.levels(app, *state, limit);
  const auto traces = context.traces(app, *state, limit);
  std::uint64_t marked = 0;
  // The catalogue lock lasts for this statement alone and is free again before the speech pass.
  if (auto db = state->catalogue.lock()) marked = clean_up_speech_markers(**db);

  const auto languages = transcribe::load_speech_languages(*state);
  const auto transcribed =
      context.speech(state, languages, limit ? std::optional<std::size_t>(*limit) : std::nullopt);
  if (!transcribed)
    write_log_line(kLogWarning, fill_in("arka plan konuşma dizini: {}", transcribed.error()));
  else if (*transcribed > 0)
    write_log_line(kLogInfo, fill_in("arka plan konuşma dizini: {} klip", *transcribed));
  // A short warm-up cycle hands on at once, so the next one follows without
  // the wait. One that a gate held back before any clip was done does not:
  // it would only wake itself again, every second, until the gate opens.
  const bool progressed =
      levels.value_or(0) + traces.value_or(0) + marked + transcribed.value_or(0) > 0 ||
      makine::warmup_allowance(kChannel) != limit;
  // A failed pass counts as 0 in the sum above. A changed allowance is progress even when that sum
  // is 0: 3 before the cycle and 2 after it wakes the workers. Without a warm-up limit the usual
  // wait applies.
  if (limit && progressed) makine::wake_analysis_workers();
  return SpeechCycle::Ran;
}

void speech_worker(SpeechWorkerContext context) {
  if (!context.sleep(kChannel, kSpeechFirstSleepSeconds)) return;
  for (;;) {
    // The first cycle follows both sleeps, 30 + 20 = 50 s when nothing cuts them short. The
    // application may go away during a sleep, hence the check right after it.
    if (!context.sleep(kChannel, kSpeechCycleSleepSeconds)) return;
    if (context.app.expired()) return;
    (void)run_speech_worker_cycle(context);
  }
}

}  // namespace corvak::transcribe
