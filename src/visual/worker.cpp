/*
 * Runs the visual analysis in the background: after a first cleanup of leftovers, the worker loop
 * calls run_visual_round again and again. A round takes the catalogue lock to sweep bad vectors
 * and list the candidate clips, then releases it and works through them one at a time. For each
 * clip, gather_clip_frames finds or makes the frames and encode_clip_frames turns them into stored
 * vectors. The catalogue generation noted at the start of the round ties these steps together:
 * once it changes, the clip ids in hand may no longer hold, and the round ends without writing
 * more.
 */
#include "visual/worker.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "app/app.h"
#include "app/app_state.h"
#include "guc/keep_awake.h"
#include "makine/bookkeeping.h"
#include "makine/candidates.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "makine/gates.h"
#include "makine/image_engine.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "makine/worker_gate.h"
#include "makine/worker_loop.h"
#include "ocr/records.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "sense/front_of_queue.h"
#include "sense/tag_writer.h"
#include "surec/limited_run.h"
#include "visual/housekeeping.h"
#include "visual/store.h"
#include "visual/vector_sweep.h"
#include "yogun/dense_scan.h"

namespace corvak::visual {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kChannel = "gorsel";
constexpr std::string_view kPoisoned = kPoisonedLock;
using Clock = std::chrono::steady_clock;

void write_tags(app::AppState& state) { sense::write_sense_tags(state.catalogue); }

}  // namespace

bool visual_round_cancelled(app::AppState& state, std::uint64_t generation) {
  return visual_work_must_stop(state) || state.catalogue_generation.load() != generation;
}

// True when the scan should also look for text. An unreadable OCR record, a partial one or an
// unknown clip all answer false, so in doubt the scan does the model frames only.
bool ocr_wants_dense_text(db::Connection& db, std::int64_t file_id) {
  auto partial = ocr::read_partial_ocr_record(db, file_id);
  if (!partial || *partial) return false;
  // A clip counts as done when it has OCR moments and no incomplete record with tries left: tam =
  // 0 with deneme 2 is still open, with deneme 3 it is not. The second EXISTS below also asks for
  // a record of surum 2 or later that is not marked for repeating.
  const std::string done = fill_in(
      "(EXISTS (SELECT 1 FROM moments mb WHERE mb.file_id = {}.id AND mb.kind = 'ocr')\n"
      "AND NOT EXISTS (SELECT 1 FROM yazi_cozumu yb\n"
      "WHERE yb.file_id = {}.id AND yb.tam = 0\n"
      "AND yb.deneme < {}))",
      "f", "f", 3);
  auto stmt = db.prepare("SELECT " + done +
                         "\nAND EXISTS (SELECT 1 FROM yazi_cozumu y\n"
                         "WHERE y.file_id = f.id AND y.surum >= ?2 AND y.yeniden = 0)\n"
                         "FROM files f WHERE f.id = ?1");
  if (!stmt || !stmt->bind_all(file_id, 2)) return false;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) == SQLITE_NULL) return false;
  return stmt->column_int64(0) == 0;
}

bool write_detection_cache(const yogun::DenseScanResult& result, const std::vector<double>& times,
                           const fs::path& cache_file) {
  if (times.empty()) return false;
  std::error_code ec;
  fs::create_directories(cache_file.parent_path(), ec);
  if (ec) return false;
  // Written under a name of its own and then renamed, so a reader never meets a half-written
  // cache. For process 4711, "clip.json" is first written as "clip.yarim-4711"; the process id
  // keeps two processes from sharing the file.
  fs::path temporary = cache_file;
  temporary.replace_extension(fill_in("yarim-{}", ::getpid()));
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << yogun::detection_cache_text(result, times);
    if (!out.flush()) return false;
  }
  fs::rename(temporary, cache_file, ec);
  return !ec;
}

// Tries three sources in turn: kept frames with usable coverage, whatever frames the model folder
// still lists, and frames grabbed with ffmpeg. No value means that the round should end, because
// the work was stopped or the catalogue was reset; a clip without frames still comes back as a
// value, with an empty list.
std::optional<ClipFrames> gather_clip_frames(VisualRound& round, const makine::CandidateRow& clip,
                                             const fs::path& work, const fs::path& atlas,
                                             bool text_available) {
  const auto paths = ocr::clip_frame_paths(atlas, clip.path);
  const double span = visual_span_seconds(clip.duration_ms);
  if (!coverage_usable(ocr::read_model_coverage(paths.model_folder))) {
    const auto times = yogun::dense_frame_times(span, std::nullopt);
    bool text = false;
    if (text_available)
      if (auto db = round.state.catalogue.lock()) text = ocr_wants_dense_text(**db, clip.id);
    const std::uint64_t generation = round.generation;
    app::AppState& state = round.state;
    auto scan = yogun::run_dense_scan(
        clip.path, work, times, yogun::ScanWants{.model = true, .text = text},
        [&state, generation] { return visual_round_cancelled(state, generation); });
    if (scan) {
      if (text && !write_detection_cache(*scan, times, paths.detection_cache))
        write_log_line(kLogWarning, "yoğun tarama: yazı tespitleri saklanamadı");
      // A failed store is only logged: the coverage is read again below, and the clip falls back
      // to the other sources.
      if (!yogun::store_dense_results(*scan, clip.duration_ms, paths.model_folder, span))
        write_log_line(kLogWarning,
                       fill_in("görüntü: klip {} yoğun taranamadı, atlas kareleriyle", clip.id));
      scan->discard();
    } else if (scan.error() == yogun::ScanEnd::Stopped) {
      return std::nullopt;
    }
  }
  ClipFrames frames;
  frames.model_folder = paths.model_folder;
  // Read afresh, since the scan above may just have written it.
  const auto coverage = ocr::read_model_coverage(paths.model_folder);
  if (coverage_usable(coverage)) {
    frames.source = FrameSource::Yogun;
    frames.kept_coverage = coverage;
  } else {
    frames.source = FrameSource::Atlas;
  }
  frames.frames = listed_model_frames(paths.model_folder);
  const auto expected =
      expected_model_frames(ocr::read_model_coverage(paths.model_folder), frames.frames.size());
  // Without an expected count nobody could judge whether enough frames were encoded, so the list
  // is dropped and ffmpeg takes over.
  if (!expected)
    frames.frames.clear();
  else
    frames.expected = *expected;
  if (frames.frames.empty()) {
    const auto times =
        ffmpeg_frame_times(clip.duration_ms.has_value(), clip.duration_ms.value_or(0));
    frames.frames = frames_with_ms(grab_visual_frames(clip.path, work, clip.duration_ms.has_value(),
                                                      clip.duration_ms.value_or(0)));
    // Source, coverage and expected count must all describe the new frames; coverage left over
    // from the folder would belong to frames that are not in the list.
    frames.source = FrameSource::Ffmpeg;
    frames.kept_coverage.reset();
    frames.expected = times.count;
  }
  // Gathering can take long, so the generation is compared once more before the frames are handed
  // on for encoding.
  if (round.state.catalogue_generation.load() != round.generation) {
    write_log_line(kLogInfo, "görüntü: katalog sıfırlandı, yolda olan vektörler yazılmadı");
    return std::nullopt;
  }
  return frames;
}

std::expected<std::uint64_t, std::string> run_visual_round(app::App* app, app::AppState& state,
                                                           std::string_view suffix,
                                                           std::optional<std::uint64_t> bound) {
  makine::AnalysisRoundScope round_scope(state, kChannel, [](Clock::time_point started) {
    makine::record_stage_wall_time(makine::perf_stage_index("visual"), started);
  });

  VisualRound round{state, {}};
  std::vector<makine::CandidateRow> candidates;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    // Comes before the candidate queries and under the same lock, so the lists are built from the
    // rows that the sweep leaves.
    sweep_invalid_vectors(**db);
    round.model_id = makine::visual_model_id();
    auto main = makine::visual_candidate_sql(**db, round.model_id);
    if (!main) return std::unexpected(main.error().message);
    auto recheck = makine::visual_recheck_sql(**db, round.model_id, kVisualPassVersion);
    if (!recheck) return std::unexpected(recheck.error().message);
    candidates = std::move(*main);
    // Recheck clips follow the main ones, and a clip found in both lists is kept once, in its main
    // place.
    for (auto& row : *recheck)
      if (std::ranges::none_of(candidates, [&](const auto& c) { return c.id == row.id; }))
        candidates.push_back(std::move(row));
  }
  // Removed before the bound is applied, or clips that cannot run would use up its places: with a
  // bound of 5 and 4 of 8 clips set aside, the other 4 all get their turn.
  std::erase_if(candidates,
                [](const auto& c) { return makine::set_aside_for_now(kChannel, c.id, c.path); });
  if (bound && candidates.size() > *bound) candidates.resize(*bound);
  // An empty list is a normal end: the tags are still written, and the check for missing vectors
  // at the end of the round is not reached.
  if (candidates.empty()) {
    write_tags(state);
    return 0;
  }
  // The engine stays open between this round's clips: passes ending meanwhile
  // would otherwise close it and every later clip would pay a cold start.
  const makine::EngineRoundHold engine_hold(makine::image_engine_handle());
  const std::string kind = fill_in("visual{}", suffix);
  makine::report_progress(app, makine::ProgressRecord{"", kind, 0, candidates.size()});
  round.generation = state.catalogue_generation.load();
  const fs::path data = state.thumbs_dir.parent_path();
  const fs::path work = data / "work";
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(ec.message());
  const bool text_available = makine::channel_available(state, "ocr");

  std::uint64_t handled = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    sense::put_priority_clips_first(candidates, i,
                                    [](const makine::CandidateRow& row) { return row.id; });
    // Taken after the reordering, which may put another clip at position i.
    const auto& clip = candidates[i];
    if (visual_work_must_stop(state)) {
      write_log_line(kLogInfo, "görüntü işi kullanıcı isteğiyle duraklatıldı");
      break;
    }
    if (makine::battery_gate(kChannel) || !makine::channel_may_run(state, kChannel)) break;
    if (makine::image_engine_running())
      makine::set_channel_state(kChannel, "calisiyor", std::nullopt, std::nullopt,
                                fs::path(clip.path).filename().string());
    else
      makine::set_channel_state(kChannel, "aciliyor");
    // A clip whose volume stopped answering since the round's list was made
    // waits for a later round: the looks below would wait in the kernel.
    if (makine::set_aside_unless_reachable(kChannel, clip.id, clip.path)) {
      // Progress moves on for a skipped clip too, so that the bar can reach its total, but
      // `handled` does not count it.
      makine::report_progress(app, makine::ProgressRecord{"", kind, i + 1, candidates.size()});
      continue;
    }
    const auto clip_started = Clock::now();
    // Lives until the end of the iteration, so it also covers a second gathering of the frames.
    const EndRunsIfVolumeStops watch(clip.path);
    auto frames = gather_clip_frames(round, clip, work, data / "atlas", text_available);
    ClipEnd end = frames ? encode_clip_frames(round, clip, *frames) : ClipEnd::EndRound;
    if (end == ClipEnd::FramesGone) {
      // Another pass replaced the clip's frames while they were encoded: the
      // clip is not at fault, its frames are gathered afresh once.
      write_log_line(
          kLogInfo,
          fill_in("görüntü: klip {} kareleri kodlanırken yenilendi, yeniden alınıyor", clip.id));
      frames = gather_clip_frames(round, clip, work, data / "atlas", text_available);
      end = frames ? encode_clip_frames(round, clip, *frames) : ClipEnd::EndRound;
      if (end == ClipEnd::FramesGone)
        write_log_line(
            kLogInfo,
            fill_in("görüntü: klip {} kareleri yine yenilendi, sonraki tura kaldı", clip.id));
    }
    // A clip whose frames were replaced twice does not end the round; it is counted as handled,
    // and the loop goes on to the next one.
    const bool ended = end == ClipEnd::EndRound;
    // Stage time is recorded before the break, so a clip that ends the round is included; the
    // channel measurement below covers only clips that ran to their end.
    makine::record_stage_time(makine::perf_stage_index("visual"), clip_started);
    if (ended) break;
    makine::measure_channel_run(kChannel, ms_since(clip_started));
    makine::report_progress(app, makine::ProgressRecord{"", kind, i + 1, candidates.size()});
    ++handled;
  }
  if (round.stored_vectors > 0) write_tags(state);
  // Having no vectors is an error only if the round was not stopped and the catalogue was not
  // reset, since either of those explains the empty result.
  if (!visual_work_must_stop(state) && round.stored_vectors == 0 &&
      state.catalogue_generation.load() == round.generation) {
    write_log_line(kLogError, "Görüntü çözümlemesi hiç vektör üretemedi.");
    return std::unexpected(
        error_key_message("error.backend.visual_no_vectors", {{"count", std::to_string(handled)}}));
  }
  return handled;
}

void visual_worker_loop(std::weak_ptr<app::App> weak) {
  makine::worker_sleep(kChannel, 20);
  // The app is held only for the cleanup and the first tags. Neither the sleep before nor the
  // worker loop after it is entered with this reference, so the thread does not keep the app
  // alive.
  if (auto app = weak.lock())
    if (auto state = app->try_state()) {
      const fs::path data = state->thumbs_dir.parent_path();
      clear_visual_leftovers(
          data,
          [&state]() -> std::expected<std::set<std::string>, std::string> {
            auto db = state->catalogue.lock();
            if (!db) return std::unexpected(db.error());
            auto stems = atlas_file_stems(**db);
            if (!stems) return std::unexpected(stems.error().message);
            return std::move(*stems);
          },
          std::chrono::system_clock::now());
      write_tags(*state);
    }
  makine::run_analysis_worker(
      weak, {kChannel, 15, "arka plan görüntü indeksi"},
      [](app::App* app, app::AppState& state, std::optional<std::uint64_t> bound) {
        return makine::WorkerRound{run_visual_round(app, state, "", bound), true};
      });
}

}  // namespace corvak::visual
