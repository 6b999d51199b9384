// The language panel's commands: the chosen speech languages, the automatic
// detection switch, languages heard but not chosen, and the follow-ups that
// queue clips for another transcription or another reading of their text.
#include <algorithm>
#include <array>

#include "app/app_state.h"
#include "app/command_args.h"
#include "db/search_rows.h"
#include "db/settings.h"
#include "dil_kaydi/language_table.h"
#include "dil_kaydi/speech_languages.h"
#include "komut/command_groups.h"
#include "makine/engines.h"
#include "makine/failures.h"
#include "ocr/store.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "transcribe/languages.h"
#include "transcribe/moment_writers.h"

namespace corvak::komut::konusma {
namespace {

using transcribe::SpeechLanguageChoice;

// Used by the commands that lock the catalogue themselves and must turn a failed lock into an
// error string.
constexpr std::string_view kPoisoned = kPoisonedLock;
using transcribe::kSpeechChannel;

bool holds_turkish(LanguageSet set) {
  // Looked up once, on the first call. The dereference requires "tr" to be present in the language
  // table.
  static const std::size_t tr = *parse_language_code("tr");
  return set.contains(tr);
}

// Reads the setting from the database on every call, so calling it before and after a write gives
// the old and the new set.
LanguageSet effective_languages(db::Connection& db) {
  return speech_language_setting(db::ConnectionSettingReader(db));
}

app::CommandResult mismatch_count(db::Connection& db, const SpeechLanguageChoice& choice) {
  auto ids = transcribe::language_mismatch_clips(db, choice);
  if (!ids) return std::unexpected(ids.error().message);
  return nlohmann::ordered_json(ids->size());
}

nlohmann::ordered_json heard_pairs(const std::vector<transcribe::HeardLanguage>& entries) {
  auto pairs = nlohmann::ordered_json::array();
  // Each entry becomes a two-element array and not an object, because its first element is a plain
  // string: a language "en" heard 3 times gives ["en", 3].
  for (const auto& [code, count] : entries) pairs.push_back({code, count});
  return pairs;
}

// Takes the list by value and removes the languages already chosen; the rest keep their order.
// With en and de heard and en chosen, only de is left.
std::vector<transcribe::HeardLanguage> unlisted(std::vector<transcribe::HeardLanguage> heard,
                                                const SpeechLanguageChoice& choice) {
  std::erase_if(heard, [&](const transcribe::HeardLanguage& entry) {
    return std::find(choice.languages.begin(), choice.languages.end(), entry.first) !=
           choice.languages.end();
  });
  return heard;
}

// A state whose lock is poisoned answers the fallback instead of an error.
template <typename Work>
app::CommandResult with_lock_or(const app::CommandCall& call, nlohmann::ordered_json fallback,
                                Work work) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto guard = (*state)->catalogue.lock();
  // Only a failed lock leads to the fallback; a missing app state has already been returned as an
  // error. The guard lives until the work returns, so the work runs entirely under the lock.
  if (!guard) return fallback;
  return work(**guard);
}

app::CommandResult cmd_speech_languages(const app::CommandCall& call) {
  const std::string ui = transcribe::interface_speech_code();
  // The fallback is a list with just the interface language, so the page still has one language to
  // show.
  return with_lock_or(call, nlohmann::ordered_json::array({ui}),
                      [&](db::Connection& db) -> app::CommandResult {
                        return nlohmann::ordered_json(transcribe::stored_speech_languages(db, ui));
                      });
}

app::CommandResult cmd_set_speech_languages(const app::CommandCall& call) {
  CORVAK_ARG(diller, app::read_arg<std::vector<std::string>>(call, "diller"));
  const std::string ui = transcribe::interface_speech_code();
  // The page's list is joined and parsed again, so it passes through the list parser before
  // anything is stored, and the setting is written from the parsed result.
  const std::vector<std::string> wanted = parse_language_list(transcribe::join_codes(diller), ui);
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // The old list and the old set must both be read before the setting is written below;
    // afterwards the database only knows the new choice.
    const std::vector<std::string> old = transcribe::stored_speech_languages(db, ui);
    const LanguageSet before = effective_languages(db);
    // The tag is the model name, a colon and the first of the old languages: an old list of tr, en
    // gives a tag ending in ":tr". front() requires that the stored list is never empty.
    const std::string tagged = fill_in("{}:{}", transcribe::kTranscriptModelName, old.front());
    // Tagging comes before the write, while the old language is still the current one. If it
    // fails, the command ends here and the language setting stays as it was.
    if (auto done = transcribe::tag_transcript_model(db, tagged); !done)
      return std::unexpected(done.error().message);
    if (auto written = db::write_setting(db, kSpeechLanguageKey, transcribe::join_codes(wanted));
        !written)
      return std::unexpected(written.error().message);
    // Read back after the write, so the heard list and the count below follow the new choice.
    const SpeechLanguageChoice choice = transcribe::read_speech_language_choice(db, ui);
    // Languages that have just been chosen drop out of the stored heard list.
    transcribe::write_heard_languages(db, unlisted(transcribe::read_heard_languages(db), choice));
    // The search texts are rebuilt only when Turkish enters or leaves the set. Going from tr, en
    // to en rebuilds them; going from en to en, de does not.
    if (holds_turkish(before) != holds_turkish(effective_languages(db))) {
      // A failed rebuild is only logged: the new setting is already stored, and the command still
      // answers the count.
      if (auto rebuilt = db::reindex_search_texts(db); !rebuilt)
        write_log_line(kLogWarning, fill_in("arama dizini dil değişikliğiyle tazelenemedi: {}",
                                            rebuilt.error().message));
    }
    // Only counts the clips that no longer match; nothing is queued until cmd_speech_retranscribe
    // is called.
    return mismatch_count(db, choice);
  });
}

app::CommandResult cmd_heard_speech_languages(const app::CommandCall& call) {
  const std::string ui = transcribe::interface_speech_code();
  return with_lock_or(
      call, nlohmann::ordered_json::array(), [&](db::Connection& db) -> app::CommandResult {
        const SpeechLanguageChoice choice = transcribe::read_speech_language_choice(db, ui);
        // Filtered on reading as well, so a chosen language that is still in the stored list is
        // not offered.
        return heard_pairs(unlisted(transcribe::read_heard_languages(db), choice));
      });
}

app::CommandResult cmd_speech_language_rule(const app::CommandCall& call) {
  const std::string ui = transcribe::interface_speech_code();
  // All the database values are read in one locked section, so the list and the switch belong to
  // the same moment.
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    nlohmann::ordered_json rule;
    rule["uygulama"] = ui;
    rule["elle"] = transcribe::stored_speech_languages(db, ui);
    rule["otomatik"] = transcribe::read_auto_detect(db);
    rule["esik"] = transcribe::kDetectionThreshold;
    return rule;
  });
}

app::CommandResult cmd_set_speech_auto_detect(const app::CommandCall& call) {
  CORVAK_ARG(acik, app::read_arg<bool>(call, "acik"));
  const std::string ui = transcribe::interface_speech_code();
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    if (auto written = db::write_setting(db, transcribe::kAutoDetectKey, acik ? "1" : "0");
        !written)
      return std::unexpected(written.error().message);
    // The choice is read after the write, so the count already reflects the new position of the
    // switch.
    return mismatch_count(db, transcribe::read_speech_language_choice(db, ui));
  });
}

// Queues the clips for another transcription; answers how many were queued.
std::expected<std::int64_t, std::string> queue_for_speech(db::Connection& db,
                                                          const std::vector<std::int64_t>& ids,
                                                          std::string_view neden) {
  auto queued = makine::request_reanalysis(db, ids, kSpeechChannel, neden);
  if (!queued) return std::unexpected(queued.error().message);
  return *queued;
}

app::CommandResult cmd_speech_retranscribe(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  const SpeechLanguageChoice choice = transcribe::load_speech_languages(**state);
  // Both numbers are declared outside the locked block because the log line and the wake-up need
  // them after the guard is gone.
  std::int64_t queued = 0;
  std::int64_t total = 0;
  {
    auto guard = (*state)->catalogue.lock();
    if (!guard) return std::unexpected(std::string(kPoisoned));
    db::Connection& db = **guard;
    auto ids = transcribe::language_mismatch_clips(db, choice);
    if (!ids) return std::unexpected(ids.error().message);
    auto n = queue_for_speech(db, *ids, "dil");
    if (!n) return std::unexpected(n.error());
    queued = *n;
    auto counted = makine::count_reanalysis_requests(db, kSpeechChannel);
    // The total is only for the log. If counting fails, the number just queued stands in for it,
    // and a negative count is raised to 0: with 3 queued and 8 waiting the log says 3 and 8, after
    // a failed count 3 and 3.
    total = counted ? std::max<std::int64_t>(*counted, 0) : queued;
  }
  write_log_line(kLogInfo,
                 fill_in("{} klip yeni dil ayarıyla yeniden çözülecek (yenilenmesi bekleyen "
                         "toplam {}; eski metin o zamana dek aranabilir)",
                         queued, total));
  // Comes after the guard is released, so a woken worker does not find the catalogue still locked
  // by this command.
  makine::wake_analysis_workers();
  return nlohmann::ordered_json(queued);
}

app::CommandResult cmd_ocr_language_mismatch(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  const std::string joined =
      transcribe::join_codes(transcribe::load_speech_languages(**state).languages);
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // The same query that cmd_ocr_reread uses to pick its clips, so the count shown matches what a
    // reread would select as long as nothing changes in between.
    auto ids = transcribe::ocr_language_mismatch_clips(db, joined);
    if (!ids) return std::unexpected(ids.error().message);
    return nlohmann::ordered_json(ids->size());
  });
}

app::CommandResult cmd_ocr_reread(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  const std::string joined =
      transcribe::join_codes(transcribe::load_speech_languages(**state).languages);
  std::int64_t marked = 0;
  {
    auto guard = (*state)->catalogue.lock();
    if (!guard) return std::unexpected(std::string(kPoisoned));
    db::Connection& db = **guard;
    auto ids = transcribe::ocr_language_mismatch_clips(db, joined);
    if (!ids) return std::unexpected(ids.error().message);
    auto rows = ocr::mark_for_reread(db, *ids);
    if (!rows) return std::unexpected(rows.error().message);
    // The answer is the number reported by the marking step, not the length of the id list.
    marked = *rows;
  }
  write_log_line(kLogInfo,
                 fill_in("{} videonun yazısı yeni dil ayarıyla yeniden okunacak (eski metin "
                         "o zamana dek aranabilir)",
                         marked));
  makine::wake_analysis_workers();
  return nlohmann::ordered_json(marked);
}

app::CommandResult cmd_eski_transkript_sayisi(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto ids = transcribe::old_generation_transcript_clips(db);
    if (!ids) return std::unexpected(ids.error().message);
    return nlohmann::ordered_json(ids->size());
  });
}

app::CommandResult cmd_eski_transkriptleri_yenile(const app::CommandCall& call) {
  std::int64_t queued = 0;
  auto answer = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto ids = transcribe::old_generation_transcript_clips(db);
    if (!ids) return std::unexpected(ids.error().message);
    // Shares the queue with the language change but passes a different reason, "eski-kusak" where
    // cmd_speech_retranscribe passes "dil".
    auto n = queue_for_speech(db, *ids, "eski-kusak");
    if (!n) return std::unexpected(n.error());
    queued = *n;
    return nullptr;
  });
  // On failure the error goes back unchanged, and neither the log line nor the wake-up happens. On
  // success this value is just a null placeholder, and the queued count is answered instead.
  if (!answer) return answer;
  write_log_line(
      kLogInfo,
      fill_in("{} klibin konuşması yeni kuşakla (turbo + kelime güveni) yeniden çözülecek",
              queued));
  makine::wake_analysis_workers();
  return nlohmann::ordered_json(queued);
}

constexpr auto kKonusma = std::to_array<BuiltCommand>({
    {"speech_languages", &cmd_speech_languages},
    {"set_speech_languages", &cmd_set_speech_languages},
    {"heard_speech_languages", &cmd_heard_speech_languages},
    {"speech_language_rule", &cmd_speech_language_rule},
    {"set_speech_auto_detect", &cmd_set_speech_auto_detect},
    {"speech_retranscribe", &cmd_speech_retranscribe},
    {"ocr_language_mismatch", &cmd_ocr_language_mismatch},
    {"ocr_reread", &cmd_ocr_reread},
    {"eski_transkript_sayisi", &cmd_eski_transkript_sayisi},
    {"eski_transkriptleri_yenile", &cmd_eski_transkriptleri_yenile},
});

}  // namespace

std::span<const BuiltCommand> konusma_commands() { return kKonusma; }

}  // namespace corvak::komut::konusma
