/*
 * Runs rounds that read the screen text of candidate clips and store the result. run_round lists
 * and filters the clips, fills a Round and calls Round::clip on them in turn until one call
 * answers false. The catalogue lock is held only for short lookups and for storing, not while a
 * clip is read, so the generation captured at the start is compared again before anything is
 * written. run_ocr_round makes a single round; run_text_worker hands the same function to the
 * shared worker loop.
 */
#include "ocr/worker.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "guc/keep_awake.h"
#include "makine/bookkeeping.h"
#include "makine/candidates.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "makine/failures.h"
#include "makine/gates.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "makine/worker_gate.h"
#include "makine/worker_loop.h"
#include "ocr/clip_text.h"
#include "ocr/records.h"
#include "ocr/store.h"
#include "ocr/text_reader.h"
#include "runtime/clock.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "sense/front_of_queue.h"
#include "sense/tag_writer.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "transcribe/languages.h"

namespace corvak::ocr {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kChannel = "ocr";
constexpr std::string_view kPoisoned = kPoisonedLock;

// The conditions of ocr_round_stop_test without the generation, so clip() can tell a user's stop
// from a replaced catalogue.
bool stopped_by_user(app::AppState& state) {
  return state.stop_passes.load() || (makine::pause_bits() & makine::kPauseOcr) != 0 ||
         !makine::channel_enabled(state, kChannel);
}

// Key frames are still wanted unless the model-frame folder already holds a
// good dense-scan set, or the visual round has a record of its own.
bool key_frames_wanted(app::AppState& state, const ClipFramePaths& paths, std::int64_t file_id) {
  if (const auto k = read_model_coverage(paths.model_folder)) {
    // Less than half may be unscanned: with 10 scanned, 4 failures pass (8 < 10) and 5 do not (10
    // < 10). The floor of 1 makes any failure fail when nothing was scanned.
    const bool scanned_enough =
        k->taranamayan == 0 || 2 * k->taranamayan < std::max<std::uint64_t>(k->taranan, 1);
    // The same half rule against the larger of requested and written: with 20 requested and 12
    // written, 9 errors pass (18 < 20) and 10 do not.
    const bool placed_enough =
        k->hatali == 0 || 2 * k->hatali < std::max({k->istenen, k->yazilan, std::uint64_t{1}});
    if (k->surum >= 2 && k->yazilan > 0 && scanned_enough && placed_enough) return false;
  }
  // Locked only when the folder did not settle it. A failed lock or read answers false, so no key
  // frames are published on an unknown state.
  auto db = state.catalogue.lock();
  if (!db) return false;
  auto record = read_visual_pass_record(**db, file_id);
  if (!record) return false;
  // The outer level says the read worked, the inner one whether a record exists; none, or one
  // below version 2, leaves the frames wanted.
  return !*record || (*record)->surum < 2;
}

// What one round carries from clip to clip. run_round fills the fields up to `atlas` by position,
// so their order matters.
struct Round {
  app::App* app;
  app::AppState& state;
  std::string kind;
  std::vector<makine::CandidateRow> candidates;
  std::uint64_t generation = 0;
  std::vector<std::string> languages;
  std::string model;
  fs::path work, atlas;
  bool may_publish = false;
  std::uint64_t found = 0;
  std::uint64_t tried = 0;  // clips that got as far as their reading
  makine::FailureStreak failures{std::string(kChannel), {}};

  void progress(std::uint64_t done) {
    makine::report_progress(app, makine::ProgressRecord{"", kind, done, candidates.size()});
  }
  // false ends the loop.
  bool clip(std::size_t i);
};

bool Round::clip(std::size_t i) {
  // May move another clip to position i, so the reference `c` must be bound after this call.
  sense::put_priority_clips_first(candidates, i,
                                  [](const makine::CandidateRow& row) { return row.id; });
  const auto& c = candidates[i];
  if (stopped_by_user(state)) {
    write_log_line(kLogInfo, "yazı işi kullanıcı isteğiyle duraklatıldı");
    return false;
  }
  // These gates end the whole round, not just this clip.
  if (makine::battery_gate(kChannel)) return false;
  if (!makine::channel_may_run(state, kChannel)) return false;
  const std::string name = fs::path(c.path).filename().string();
  if (ocr_helper_running())
    makine::set_channel_state(kChannel, "calisiyor", std::nullopt, std::nullopt, name);
  else
    makine::set_channel_state(kChannel, "aciliyor");
  // A clip whose volume stopped answering since the round's list was made
  // waits for a later round: the looks below would wait in the kernel.
  if (makine::set_aside_unless_reachable(kChannel, c.id, c.path)) {
    // Counts towards progress but not towards `tried`, as no reading was attempted.
    progress(i + 1);
    return true;
  }
  const auto started = Clock::now();
  ++tried;
  const EndRunsIfVolumeStops watch(c.path);

  // Stays empty when there is no partial record or it cannot be read, and the clip is then read in
  // full. The lock ends with the if statement, so it is free again when key_frames_wanted asks for
  // it below.
  std::optional<MsRanges> partial;
  if (auto db = state.catalogue.lock())
    if (auto read = read_partial_ocr_record(**db, c.id); read) partial = *read;
  const ClipFramePaths paths = clip_frame_paths(atlas, c.path);
  ClipSources sources{paths.model_folder, paths.detection_cache,
                      may_publish && key_frames_wanted(state, paths, c.id)};

  auto result = read_clip_text(c.path, work, c.duration_ms, partial,
                               ocr_round_stop_test(state, generation), sources);
  makine::record_stage_time(makine::perf_stage_index("ocr"), started);

  if (!result) {
    // A reading cut off by a stop or a replaced catalogue says nothing about the clip, so it is
    // not recorded as the clip's failure.
    const bool explained =
        stopped_by_user(state) || state.catalogue_generation.load() != generation;
    if (!explained) {
      write_log_line(kLogWarning,
                     fill_in("yazı okunamadı (klip {}): bu oturumda yeniden denenmeyecek", c.id));
      // A true answer ends the round; otherwise the failure costs only this clip and the loop
      // moves on.
      if (makine::record_analysis_failure(state, failures, c.id, c.path, "yazı okunamadı")) {
        makine::measure_channel_run(kChannel, ms_since(started));
        return false;
      }
    }
    makine::measure_channel_run(kChannel, ms_since(started));
    progress(i + 1);
    return true;
  }

  TextPassRecord record = ocr_request_options(*result, languages);
  // The clip id came from the old catalogue and may name another clip, or none, in the new one.
  if (state.catalogue_generation.load() != generation) {
    write_log_line(kLogInfo, "yazı: katalog sıfırlandı, yolda olan sonuç yazılmadı");
    return false;
  }
  // A stop during the reading may have cut the result short, so it is dropped even though one came
  // back.
  if (stopped_by_user(state)) {
    write_log_line(kLogInfo, "yazı: iş kesildi, yarım sonuç yazılmadı");
    return false;
  }
  if (auto db = state.catalogue.lock()) {
    // Tested again under the lock, because the catalogue can be replaced between the test above
    // and the moment the lock is obtained.
    if (state.catalogue_generation.load() != generation) return false;
    makine::clear_analysis_failure(**db, failures, c.id);
    if (!result->missing.empty())
      write_log_line(kLogInfo, fill_in("yazı klip {}: {} aralık okunamadı, sonra yeniden denenecek",
                                       c.id, result->missing.size()));
    // has_value() tells the store that this reading covers missing ranges only. `found` grows only
    // when storing worked and there was text.
    if (auto stored =
            store_ocr_text(**db, c.id, model, result->moments, record, partial.has_value());
        !stored)
      write_log_line(kLogWarning,
                     fill_in("yazı sonucu yazılamadı (klip {}): {}", c.id, stored.error().message));
    else if (!result->moments.empty())
      ++found;
  }
  makine::measure_channel_run(kChannel, ms_since(started));
  progress(i + 1);
  return true;
}

// `tried` is written only after the loop, so callers must set it to 0 for the early returns.
std::expected<std::uint64_t, std::string> run_round(app::App* app, app::AppState& state,
                                                    std::string_view suffix,
                                                    std::optional<std::uint64_t> limit,
                                                    std::uint64_t& tried) {
  makine::AnalysisRoundScope round_scope(state, kChannel, [](Clock::time_point started) {
    makine::text_worker_busy_ms().fetch_add(ms_since(started));
  });

  std::error_code ec;
  if (!fs::is_regular_file(text_reader_program(), ec)) return 0;
  Round round{app, state, fill_in("ocr{}", suffix), {}, 0, {}, {}, {}, {}};
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    auto candidates = makine::ocr_candidate_sql(**db);
    if (!candidates) return std::unexpected(candidates.error().message);
    round.candidates = std::move(*candidates);
  }
  std::erase_if(round.candidates,
                [](const auto& c) { return makine::set_aside_for_now(kChannel, c.id, c.path); });
  // Cut after the set-aside clips are gone, so they do not use up the limit: with a limit of 5 and
  // the first 5 set aside, the next 5 are still read.
  if (limit && round.candidates.size() > *limit) round.candidates.resize(*limit);
  if (round.candidates.empty()) {
    sense::write_sense_tags(state.catalogue);
    return 0;
  }
  round.progress(0);
  round.generation = state.catalogue_generation.load();
  round.languages = transcribe::load_speech_languages(state).languages;
  // Set before the first clip, since the reader takes its languages at start and a changed list
  // closes a running one.
  set_ocr_languages(round.languages);
  std::string codes;
  for (const auto& code : round.languages) codes += (codes.empty() ? "" : ",") + code;
  // The codes keep their order: "tr" and "en" give "vision-tr,en".
  round.model = "vision-" + codes;
  const fs::path data = state.thumbs_dir.parent_path();
  round.work = data / "work";
  fs::create_directories(round.work, ec);
  if (ec) return std::unexpected(ec.message());
  round.atlas = data / "atlas";
  round.may_publish = makine::channel_available(state, "gorsel");

  for (std::size_t i = 0; i < round.candidates.size(); ++i)
    if (!round.clip(i)) break;
  tried = round.tried;
  write_log_line(kLogInfo, fill_in("{} klipte yazı bulundu ({} klip tarandı)", round.found,
                                   round.candidates.size()));
  return round.found;
}

}  // namespace

std::expected<std::uint64_t, std::string> run_ocr_round(app::App* app, app::AppState& state,
                                                        std::string_view suffix,
                                                        std::optional<std::uint64_t> limit) {
  std::uint64_t tried = 0;
  return run_round(app, state, suffix, limit, tried);
}

// Holds the application weakly, so this thread's argument does not keep it alive.
void run_text_worker(std::weak_ptr<app::App> weak) {
  makine::worker_sleep(kChannel, 45);
  makine::run_analysis_worker(
      weak, {kChannel, 45, "arka plan yazı dizini"},
      [](app::App* app, app::AppState& state, std::optional<std::uint64_t> limit) {
        std::uint64_t tried = 0;
        auto found = run_round(app, state, "", limit, tried);
        // The second value separates a round that read clips without finding text from one that
        // had nothing to read; both can report 0 found.
        return makine::WorkerRound{std::move(found), tried > 0};
      });
}

}  // namespace corvak::ocr
