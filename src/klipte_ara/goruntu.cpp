/*
 * Scores frames of one clip against a text query and returns the best moments as marks.
 * PictureSearch::run turns the query into a vector, loads the clip's kept frame vectors, scores a
 * coarse pass, then scores a fine pass around the best coarse marks. Both passes go through
 * score_at, which takes a frame from PassGrabs only when the shared vector map lacks its time,
 * then adds the new vector to the map and, when allowed, to the catalogue. The cache has to be
 * loaded before a pass is planned, because the plan marks only uncached times for the helpers.
 * Marks are emitted as they are found, and refined ones are emitted again with the time they
 * replace.
 */
#include "klipte_ara/goruntu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "app/app_state.h"
#include "db/savepoint.h"
#include "kare/frames.h"
#include "klipte_ara/reach.h"
#include "makine/blocks_ahead.h"
#include "makine/candidates.h"
#include "makine/engines.h"
#include "makine/image_engine.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/progress.h"
#include "makine/score_cut.h"
#include "makine/visual_model_client.h"
#include "metin_vektor.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/try.h"
#include "search/gorsel_sira.h"
#include "visual/clip_frames.h"
#include "visual/store.h"

namespace corvak::klipte_ara {
namespace {

// Lower bound for a known duration, so a clip recorded as 0 ms still gets a frame: its only coarse
// time is then 0.15 s.
constexpr double kShortestDuration = 0.3;
constexpr double kAssumedDuration = 6.0;
constexpr double kFirstCoarseCap = 1.5;
constexpr double kCoarseStep = 3.0;
constexpr double kFineHalfWindow = 1.5;
constexpr double kFineStep = 0.3;
// Adding 0.3 repeatedly drifts in floating point. Without this slack, the last step of a window
// could land a hair past its end and be lost.
constexpr double kFineEndTolerance = 0.0001;
constexpr double kFineDuplicateTolerance = 0.001;
// Also bounds the fine pass: three windows of at most 11 steps each, so 33 frames at most.
constexpr std::size_t kAnchors = 3;
constexpr std::int64_t kRefineWindowMs = 1500;
constexpr std::string_view kPoisoned = kPoisonedLock;
constexpr std::string_view kNeedsVisual = "klipte.needs_visual";

double span_of(std::optional<std::int64_t> duration_ms) {
  if (!duration_ms) return kAssumedDuration;
  return std::max(static_cast<double>(*duration_ms) / 1000.0, kShortestDuration);
}

std::string structured(std::string_view key) { return error_key_message(key); }

}  // namespace

// This value identifies a frame everywhere: it is the key of the vector map, start_ms of the
// stored row and ms of the mark. Times that skip this rounding would miss their cached vectors.
std::int64_t frame_ms(double seconds) { return std::llround(seconds * 1000.0); }

// The first time is the middle of the clip, but no later than 1.5 s. A 2 s clip gives 1.0; a 10 s
// clip gives 1.5, 4.5 and 7.5; an unknown duration counts as 6 s and gives 1.5 and 4.5. Since the
// span is at least 0.3 s, half of it lies below the span and the list has at least one entry.
std::vector<double> coarse_frame_times(std::optional<std::int64_t> duration_ms) {
  const double d = span_of(duration_ms);
  std::vector<double> times;
  for (double t = std::min(d * 0.5, kFirstCoarseCap); t < d; t += kCoarseStep) times.push_back(t);
  return times;
}

// Windows of neighbouring anchors can touch, so a time is listed once. With a 6 s clip, anchors
// 1.5 and 4.5 give 0.0 to 3.0 and 3.0 to 6.0, 11 steps each; 3.0 is shared, which leaves 21 times.
// The clamping to 0 and to the span keeps windows inside the clip, with the end itself included.
std::vector<double> fine_frame_times(const std::vector<double>& anchors,
                                     std::optional<std::int64_t> duration_ms) {
  const double d = span_of(duration_ms);
  std::vector<double> times;
  for (const double a : anchors) {
    const double end = std::min(a + kFineHalfWindow, d) + kFineEndTolerance;
    for (double t = std::max(a - kFineHalfWindow, 0.0); t <= end; t += kFineStep) {
      const double v = static_cast<double>(frame_ms(t)) / 1000.0;
      const bool listed = std::ranges::any_of(
          times, [v](double x) { return std::abs(x - v) < kFineDuplicateTolerance; });
      if (!listed) times.push_back(v);
    }
  }
  // Anchors arrive best first, so their windows are appended out of time order. best_fine_mark
  // relies on ascending times to settle a tie.
  std::ranges::sort(times);
  return times;
}

std::optional<std::filesystem::path> grab_clip_frame(double t, const std::filesystem::path& clip,
                                                     const std::filesystem::path& work,
                                                     std::string_view prefix) {
  makine::wait_visual_model_lock();
  // The user waits on this search: its grabs run at normal priority.
  auto frames = kare::extract_frames_ffmpeg(clip, work, {t}, visual::visual_frame_filter(), prefix,
                                            std::nullopt, kare::GrabPriority::Waited);
  // An empty result is not an error here: score_at skips that frame and the pass goes on.
  if (frames.empty()) return std::nullopt;
  return frames.front().first;
}

std::optional<InClipMark> best_fine_mark(const std::vector<InClipMark>& fine,
                                         const InClipMark& coarse) {
  std::optional<InClipMark> best;
  for (const auto& m : fine) {
    // The bound is inclusive and matches the half window of the fine pass: a coarse mark at 4500
    // accepts 3000 through 6000.
    if (std::llabs(m.ms - coarse.ms) > kRefineWindowMs) continue;
    if (!best || m.skor >= best->skor) best = m;
  }
  return best;
}

db::SqlResult<void> drop_foreign_clip_search_vectors(db::Connection& db, std::int64_t clip_id,
                                                     std::string_view model) {
  // Vectors of different models cannot be compared with one query vector. A row with no model
  // counts as foreign too, because COALESCE turns its NULL into an empty text that is compared
  // with the given model.
  return db.execute(
      "DELETE FROM moments\n"
      "WHERE file_id = ?1 AND kind = 'visual' AND source = 'clip_search'\n"
      "AND COALESCE(model, '') <> ?2",
      clip_id, model);
}

db::SqlResult<std::vector<std::pair<std::int64_t, std::vector<float>>>> load_clip_search_vectors(
    db::Connection& db, std::int64_t clip_id, std::string_view model) {
  auto stmt = db.prepare(
      "SELECT start_ms, vec FROM moments\n"
      "WHERE file_id = ?1 AND kind = 'visual'\n"
      "AND source = 'clip_search' AND model = ?2 AND vec IS NOT NULL\n"
      "ORDER BY start_ms");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(clip_id, model));
  std::vector<std::pair<std::int64_t, std::vector<float>>> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const auto blob = stmt->column_blob(1);
    // A blob that is not a whole number of floats is passed over, not reported. Its time then
    // looks uncached, so the frame is grabbed again and the new vector replaces the row.
    if (blob.empty() || blob.size() % sizeof(float) != 0) continue;
    std::vector<float> values(blob.size() / sizeof(float));
    std::memcpy(values.data(), blob.data(), blob.size());  // little-endian host, as written
    rows.emplace_back(stmt->column_int64(0), std::move(values));
  }
  return rows;
}

std::expected<void, std::string> store_clip_search_vector(db::Connection& db, std::int64_t clip_id,
                                                          std::int64_t ms, std::string_view model,
                                                          const std::vector<float>& vector) {
  // Checked before the savepoint opens, so a rejected vector leaves nothing to roll back.
  if (auto checked = visual::check_frame_vectors(model, {visual::FrameVector{ms, vector}});
      !checked)
    return std::unexpected(checked.error().text());
  // The delete and the insert belong together: if the insert fails, the rollback brings the old
  // row back.
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  auto fail = [&db](const db::SqliteError& e) -> std::expected<void, std::string> {
    db::rollback_savepoint(db);
    return std::unexpected(e.message);
  };
  // Removing the row with the same clip, time and model first makes this a replace, so storing a
  // frame twice leaves one row.
  if (auto gone = db.execute("DELETE FROM moments\n"
                             "WHERE file_id = ?1 AND start_ms = ?2 AND kind = 'visual'\n"
                             "AND source = 'clip_search' AND model = ?3",
                             clip_id, ms, model);
      !gone)
    return fail(gone.error());
  auto insert = db.prepare(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, vec, source, model)\n"
      "VALUES (?1, ?2, NULL, 'visual', NULL, ?3, 'clip_search', ?4)");
  if (!insert) return fail(insert.error());
  const auto blob = metin_vektor::vector_to_blob(vector);
  if (auto b = insert->bind(1, clip_id); !b) return fail(b.error());
  if (auto b = insert->bind(2, ms); !b) return fail(b.error());
  if (auto b = insert->bind_blob(3, blob); !b) return fail(b.error());
  if (auto b = insert->bind(4, model); !b) return fail(b.error());
  if (auto ran = insert->run(); !ran) return fail(ran.error());
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  return {};
}

namespace {

// The frames of one pass, grabbed ahead of the scoring by a few helpers: the
// user waits on one ffmpeg seek per frame, and several of them side by side
// take a fraction of the time one after another does. Scoring still takes
// the frames in pass order. A helper grabs nothing once the search is no
// longer current, and frames never taken are removed.
class PassGrabs {
 public:
  // `wanted[i]`: frame i is neither cached nor an earlier frame's time.
  PassGrabs(const InClipRequest& r, const std::vector<double>& times, std::vector<bool> wanted,
            std::string_view prefix_form)
      : r_(r),
        times_(times),
        wanted_(std::move(wanted)),
        prefix_form_(prefix_form),
        files_(times.size()) {
    // Started in the constructor body, once the members the helpers read are in place. Each helper
    // writes only its own slot of files_, which was sized beforehand and does not grow, so the
    // slots need no lock.
    ahead_.emplace(times.size(), [this](std::size_t i) {
      if (wanted_[i] && in_clip_search_is_current(r_.token)) files_[i] = grab(i);
    });
  }
  ~PassGrabs() {
    ahead_.reset();  // the helpers finish their frame first
    std::vector<std::filesystem::path> left;
    // Slots emptied by take are skipped, as those files belong to the caller by then.
    for (auto& file : files_)
      if (file) left.push_back(*file);
    kare::frame_temp_dirs(left);
  }
  PassGrabs(const PassGrabs&) = delete;
  PassGrabs& operator=(const PassGrabs&) = delete;

  // Frame i, grabbed now when no helper was to grab it.
  std::optional<std::filesystem::path> take(std::size_t i) {
    // Reached when an earlier frame with the same time failed: the plan expected its vector in the
    // map, but the map holds none, so the frame is tried once more on the calling thread.
    if (!wanted_[i]) return grab(i);
    // The slot may be read only after its helper is done. An empty slot then means the grab failed
    // or the search was no longer current.
    ahead_->wait_for(i);
    // Empties the slot, so the caller now has to remove the file and the destructor leaves it
    // alone.
    return std::exchange(files_[i], std::nullopt);
  }

 private:
  std::optional<std::filesystem::path> grab(std::size_t i) const {
    const double t = times_[i];
    return grab_clip_frame(t, r_.clip_path, r_.work,
                           fill_in(prefix_form_, r_.clip_id, frame_ms(t)));
  }

  const InClipRequest& r_;
  // Held by reference, like the request: the caller's list must outlive this object.
  const std::vector<double>& times_;
  const std::vector<bool> wanted_;
  const std::string_view prefix_form_;
  std::vector<std::optional<std::filesystem::path>> files_;
  std::optional<makine::BlocksAhead> ahead_;  // last: stopped before the rest goes
};

// State of a single search. The query vector, the model id and the vector map are filled at the
// start of run, and score_at depends on all three.
class PictureSearch {
 public:
  explicit PictureSearch(const InClipRequest& r) : r_(r) {}

  FieldMarks run() {
    if (!makine::image_engine_program() || !makine::visual_model_ready())
      return std::unexpected(structured(kNeedsVisual));
    const auto now = makine::wall_ms();
    makine::image_engine_handle().last_use = now;
    makine::image_engine_handle().last_search_use = now;
    auto q = makine::embed_text_query(r_.query, r_.languages);
    if (!q) return std::unexpected(structured(kNeedsVisual));
    query_ = std::move(*q);
    // Frame vectors are scaled the same way, which makes the plain dot product in score_at a
    // cosine similarity.
    search::scale_to_unit_length(query_);
    model_ = makine::visual_model_id();
    CORVAK_TRY(load_cache());

    const auto coarse_times = coarse_frame_times(r_.duration_ms);
    std::vector<InClipMark> coarse, result;
    std::vector<std::int64_t> emitted;
    // Built after load_cache, since uncached looks in the vector map. Built earlier, it would have
    // the helpers grab frames whose vectors are already stored.
    PassGrabs coarse_grabs(r_, coarse_times, uncached(coarse_times), "klipte-kaba-{}-{}-");
    for (std::size_t i = 0; i < coarse_times.size(); ++i) {
      auto scored = score_at(coarse_grabs, coarse_times, i);
      if (!scored) return std::unexpected(scored.error());
      if (!*scored) continue;
      InClipMark mark = **scored;
      // Good marks are shown at once, without waiting for the pass to end. Weaker ones are only
      // collected in coarse, where they can still become anchors.
      if (mark.skor >= kPictureMatchThreshold) {
        emit_in_clip_mark(r_, mark);
        emitted.push_back(mark.ms);
        result.push_back(mark);
      }
      coarse.push_back(mark);
    }
    // An unreachable clip yields failed grabs, which score_at reports as missing frames. Without
    // this look, the search would end as one that found nothing.
    if (!clip_file_reachable(r_.clip_path))
      return std::unexpected(structured("klipte.offline_goruntu"));
    if (coarse.empty()) return result;

    // Equal scores keep their time order, so the earlier frame is preferred as an anchor.
    std::ranges::stable_sort(coarse, std::greater<>{}, &InClipMark::skor);
    const std::size_t anchors = std::min(kAnchors, coarse.size());
    std::vector<double> anchor_times;
    for (std::size_t i = 0; i < anchors; ++i) {
      const InClipMark& m = coarse[i];
      anchor_times.push_back(static_cast<double>(m.ms) / 1000.0);
      // Anchors below the threshold have not been shown yet. Emitting them here means the page
      // gets the closest moments even when nothing matched, flagged as approximate.
      if (std::ranges::find(emitted, m.ms) != emitted.end()) continue;
      emit_in_clip_mark(r_, m);
      emitted.push_back(m.ms);
      result.push_back(m);
    }

    const auto fine_times = fine_frame_times(anchor_times, r_.duration_ms);
    std::vector<InClipMark> fine;
    // Vectors of the coarse pass are in the map by now and are not grabbed again. An anchor at 4.5
    // s has a window starting at 3.0 s, whose sixth step is 4.5 s itself.
    PassGrabs fine_grabs(r_, fine_times, uncached(fine_times), "klipte-ince-{}-{}-");
    for (std::size_t i = 0; i < fine_times.size(); ++i) {
      auto scored = score_at(fine_grabs, fine_times, i);
      if (!scored) return std::unexpected(scored.error());
      if (*scored) fine.push_back(**scored);
    }

    for (std::size_t i = 0; i < anchors; ++i) {
      const InClipMark& c = coarse[i];
      // When no fine frame near the anchor could be scored, the coarse mark stands and is emitted
      // again unchanged.
      const InClipMark refined = best_fine_mark(fine, c).value_or(c);
      // Replaces by the coarse time. Coarse times lie 3 s apart and a refined mark moves at most
      // 1.5 s, so a mark refined earlier cannot be mistaken for a later anchor. For example, 4500
      // refined to 4200 is emitted with 4500 as the time it replaces.
      for (auto& entry : result)
        if (entry.ms == c.ms) entry = refined;
      emit_in_clip_mark(r_, refined, c.ms);
    }
    // Best first. This order reaches the answer when the caller named the field; otherwise merging
    // sorts by time.
    std::ranges::stable_sort(result, std::greater<>{}, &InClipMark::skor);
    return result;
  }

 private:
  // Both statements run under one hold of the catalogue lock, which is released before any frame
  // is grabbed. Foreign rows go first, then the rows of the current model fill the map.
  std::expected<void, std::string> load_cache() {
    auto db = r_.state->catalogue.lock();
    if (!db) return std::unexpected(std::string(kPoisoned));
    if (auto dropped = drop_foreign_clip_search_vectors(**db, r_.clip_id, model_); !dropped)
      return std::unexpected(dropped.error().message);
    auto rows = load_clip_search_vectors(**db, r_.clip_id, model_);
    if (!rows) return std::unexpected(rows.error().message);
    for (auto& [ms, vec] : *rows) vectors_[ms] = std::move(vec);
    return {};
  }

  void progress(std::size_t done, std::size_t total) const {
    makine::report_progress(r_.app, makine::ProgressRecord{"", "klipte_ara", done, total});
  }

  // Per time of a pass: whether it must be grabbed (not in the map, and not
  // the time of an earlier frame of the pass, which the map will hold by then).
  std::vector<bool> uncached(const std::vector<double>& times) const {
    std::vector<bool> wanted;
    std::set<std::int64_t> listed;
    for (const double t : times) {
      const std::int64_t ms = frame_ms(t);
      wanted.push_back(!vectors_.contains(ms) && listed.insert(ms).second);
    }
    return wanted;
  }

  // The pass's frame `index` scored, none when it could not be grabbed or
  // encoded, or an error that ends the field.
  runtime::Expected<std::optional<InClipMark>> score_at(PassGrabs& grabs,
                                                        const std::vector<double>& times,
                                                        std::size_t index) {
    // Looked at before each frame, cached or not, so a replaced search stops after the frame in
    // hand. The error ends the whole field, unlike a frame that merely fails.
    if (!in_clip_search_is_current(r_.token))
      return std::unexpected(runtime::Error::cancelled(std::string(kInClipCancelled)));
    const std::size_t i = index + 1;
    const std::size_t total = times.size();
    const std::int64_t ms = frame_ms(times[index]);
    auto cached = vectors_.find(ms);
    if (cached == vectors_.end()) {
      auto frame = grabs.take(index);
      if (!frame) {
        progress(i, total);
        return std::optional<InClipMark>();
      }
      auto vec = makine::embed_image(*frame);
      // The file is removed before the embedding result is looked at, so a failed embedding leaves
      // no frame behind. A failed removal is ignored.
      std::error_code ec;
      std::filesystem::remove(*frame, ec);
      kare::frame_temp_dirs({*frame});
      if (!vec) return std::optional<InClipMark>();
      search::scale_to_unit_length(*vec);
      {
        // The lock is taken only for the store, not during the slow grab and embedding, so other
        // users of the catalogue are not held up by them.
        auto db = r_.state->catalogue.lock();
        if (!db) return std::unexpected(std::string(kPoisoned));
        if (may_store_in_clip_results(r_)) {
          CORVAK_TRY(store_clip_search_vector(**db, r_.clip_id, ms, model_, *vec));
        }
      }
      // Kept in the map even when the store was not permitted, so the fine pass can reuse it
      // within this search.
      cached = vectors_.emplace(ms, std::move(*vec)).first;
    }
    // A score exactly at the threshold counts as a match; only lower ones are flagged approximate.
    const float skor = makine::dot_product(cached->second, query_);
    InClipMark mark{ms, skor, std::nullopt, skor < kPictureMatchThreshold,
                    std::string(kFieldGoruntu)};
    progress(i, total);
    return std::optional<InClipMark>(mark);
  }

  const InClipRequest& r_;
  std::vector<float> query_;
  std::string model_;
  // Keyed by frame_ms and shared by both passes.
  std::map<std::int64_t, std::vector<float>> vectors_;
};

}  // namespace

FieldMarks search_in_clip_picture(const InClipRequest& request) {
  return PictureSearch(request).run();
}

}  // namespace corvak::klipte_ara
