/*
 * Answers which clips go with an anchor clip by choosing one of three searches from the mode. The
 * hash searches scan the stored hashes in SQL; the retake search then subtracts rows that share
 * the anchor's content id. The semantic search builds on the retake search: it scores those hits,
 * adds clips with a close mean vector, then appends neighbours found by comparing single frames.
 * Scores only order the list and are dropped from the answer. Failures are graded: some shorten
 * the answer, others replace it with an error text.
 */
#include "search/benzerlik.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/score_cut.h"
#include "runtime/error_text.h"
#include "runtime/usage_counts.h"
#include "search/facets.h"
#include "search/search_measurement.h"
#include "surec/programs.h"
#include "tekrar/repeats.h"
#include "visual.h"

namespace corvak::search {
namespace {

constexpr std::int64_t kRetakeWindowSeconds = 900;
constexpr float kRetakeCosine = 0.95f;
constexpr std::size_t kNeighboursPerFrame = 96;
// Clips kept, by best score, before the floor is worked out, so the floor rests on at most 24
// scores.
constexpr std::size_t kNeighbourCandidates = 24;
constexpr float kScoreBase = -1.0f;
constexpr std::array<std::uint64_t, 4> kAnswerSizeThresholds = {1, 10, 50, 200};

using Scores = std::unordered_map<std::int64_t, float>;

// Keeps the higher score per clip: a hash retake entered at 1.0 stays at 1.0 when its mean vectors
// later give 0.97.
void raise_score(Scores& scores, std::int64_t id, float score) {
  auto [it, added] = scores.try_emplace(id, score);
  if (!added && score > it->second) it->second = score;
}

// Takes captured within 900 s of the anchor whose mean frame directions are
// nearly the same count as retakes too. Any missing piece adds nothing.
void add_mean_vector_retakes(db::Connection& db, std::int64_t anchor, Scores& retakes) {
  const auto means = tekrar::clip_mean_vectors(db);
  if (!means || means->empty()) return;
  const auto own = means->find(anchor);
  if (own == means->end()) return;
  const auto times = tekrar::load_capture_times(db);
  if (!times) return;
  const auto own_time = times->find(anchor);
  if (own_time == times->end()) return;
  for (const auto& [id, vector] : *means) {
    // Vectors of different lengths have no meaningful dot product, so such a clip is passed over.
    if (id == anchor || vector.size() != own->second.size()) continue;
    const auto time = times->find(id);
    if (time == times->end()) continue;
    // The window is inclusive and runs both ways: 900 s before or after the anchor counts, 901 s
    // does not.
    if (std::llabs(time->second - own_time->second) > kRetakeWindowSeconds) continue;
    const float cosine = makine::dot_product(own->second, vector);
    if (cosine >= kRetakeCosine) raise_score(retakes, id, cosine);
  }
}

// The clips whose frames look most like any of the anchor's frames, best
// first, above the noise floor; or the error key of why none can be found.
std::expected<std::vector<std::int64_t>, std::string_view> visual_neighbours(db::Connection& db,
                                                                             std::int64_t anchor) {
  std::vector<makine::ScoreRow> kept;
  {
    auto cache = visual::lock_frame_vector_cache(db);
    if (!cache) return std::unexpected("error.backend.visual_pending");
    const auto rows = cache->rows();
    Scores best;
    // Tells an anchor without frames in the cache, which is an error, from one whose frames found
    // no other clip, which gives an empty list.
    bool analysed = false;
    for (const makine::FrameRow& frame : rows) {
      if (frame.file_id != anchor) continue;
      analysed = true;
      const makine::ScoreCut cut = makine::analyse_score_distribution(
          frame.vector, rows, kNeighboursPerFrame, [] { return false; }, kScoreBase, 0.0f);
      for (const makine::ScoreRow& hit : cut.rows) {
        // The anchor's own frames are among the rows compared, so it can turn up as its own hit.
        if (hit.file_id == anchor) continue;
        // Starting from the lowest float lets a negative first score replace it; a start of 0
        // would hide it.
        auto [it, added] = best.try_emplace(hit.file_id, std::numeric_limits<float>::lowest());
        if (hit.score > it->second) it->second = hit.score;
      }
    }
    if (!analysed) return std::unexpected("error.backend.visual_pending");
    kept.reserve(best.size());
    for (const auto& [id, score] : best) kept.push_back({id, score, 0});
    // The map yields clips in no fixed order, so equal scores are settled by id to keep the cut
    // below repeatable.
    std::ranges::sort(kept, [](const makine::ScoreRow& a, const makine::ScoreRow& b) {
      if (a.score != b.score) return makine::score_after(a.score, b.score);
      return a.file_id < b.file_id;
    });
    if (kept.size() > kNeighbourCandidates) kept.resize(kNeighbourCandidates);
  }  // the cache is released before the floor is worked out
  const float floor = makine::score_floor(kept, kScoreBase);
  std::vector<std::int64_t> ids;
  // Written as a negation, so a score equal to the floor stays.
  for (const makine::ScoreRow& row : kept)
    if (!(row.score < floor)) ids.push_back(row.file_id);
  return ids;
}

SimilarAnswer similar_scenes(db::Connection& db, std::int64_t anchor) {
  auto near = find_retake_clips(db, anchor);
  if (!near) return std::unexpected(std::move(near).error());
  Scores retakes;
  // Hash retakes all enter at 1.0, so among themselves they end up in id order.
  for (const std::int64_t id : *near)
    if (id != anchor) retakes.try_emplace(id, 1.0f);

  const bool visual_ready = embedder_program_path().has_value() && makine::visual_model_ready();
  if (visual_ready) add_mean_vector_retakes(db, anchor, retakes);

  std::vector<std::int64_t> neighbours;
  {
    auto found = visual_ready ? visual_neighbours(db, anchor)
                              : std::expected<std::vector<std::int64_t>, std::string_view>(
                                    std::unexpected("error.backend.visual_unavailable"));
    if (found) {
      neighbours = std::move(*found);
    } else if (retakes.empty()) {
      return std::unexpected(error_key_message(found.error()));
    }
  }

  std::vector<std::pair<std::int64_t, float>> ranked(retakes.begin(), retakes.end());
  std::ranges::sort(ranked, [](const auto& a, const auto& b) {
    if (a.second != b.second) return makine::score_after(a.second, b.second);
    return a.first < b.first;
  });
  std::vector<std::int64_t> answer{anchor};
  // The first listing wins: with anchor 3, ranked retakes 7 and 9 and neighbours 9 and 4, the
  // answer is 3, 7, 9, 4.
  std::unordered_set<std::int64_t> listed{anchor};
  for (const auto& [id, score] : ranked)
    if (listed.insert(id).second) answer.push_back(id);
  for (const std::int64_t id : neighbours)
    if (listed.insert(id).second) answer.push_back(id);

  // Reached only by answers without an error; the size measured includes the anchor, so it is at
  // least 1.
  add_usage_count("benzer.kullanim", 1);
  bucket_measure_key("benzer.sonuc", answer.size(), kAnswerSizeThresholds);
  if (auto timing = decision_timing().lock()) (*timing)->last_similar_lookup = makine::mono_now();
  return answer;
}

}  // namespace

std::vector<std::int64_t> find_similar_dhash_clips(db::Connection& db, std::int64_t anchor,
                                                   unsigned max_distance) {
  // Deletion is not checked here, so a deleted anchor still finds its neighbours, though the scan
  // below leaves it out itself.
  auto own = db.prepare("SELECT dhash FROM files WHERE id = ?1");
  if (!own || !own->bind(1, anchor)) return {};
  auto found = own->step();
  if (!found || !*found || own->column_type(0) == SQLITE_NULL) return {};
  // SQLite integers are signed, so a hash with its top bit set reads as negative; the cast
  // restores the same 64 bits.
  const auto hash = static_cast<std::uint64_t>(own->column_int64(0));

  auto all =
      db.prepare("SELECT id, dhash FROM files WHERE dhash IS NOT NULL AND deleted_at IS NULL");
  if (!all) return {};
  std::vector<std::int64_t> near;
  for (;;) {
    auto more = all->step();
    // A failure partway discards the ids gathered so far, so a caller never gets a partial list.
    if (!more) return {};
    if (!*more) return near;
    if (tekrar::dhash_is_near(max_distance, hash, static_cast<std::uint64_t>(all->column_int64(1))))
      near.push_back(all->column_int64(0));
  }
}

std::expected<std::vector<std::int64_t>, std::string> find_retake_clips(db::Connection& db,
                                                                        std::int64_t anchor) {
  std::vector<std::int64_t> near = find_similar_dhash_clips(db, anchor, kRetakeHashDistance);
  std::optional<std::string> content;
  if (auto own = db.prepare("SELECT content_id FROM files WHERE id = ?1");
      own && own->bind(1, anchor)) {
    if (auto found = own->step(); found && *found) content = own->column_optional_text(0);
  }
  // Without a content id, whether it is null or could not be read, no copies can be named and the
  // hash matches go back unfiltered.
  if (!content) return near;

  auto copies_of = db.prepare("SELECT id FROM files WHERE content_id = ?1 AND id <> ?2");
  if (!copies_of) return std::unexpected(copies_of.error().message);
  if (auto bound = copies_of->bind_all(*content, anchor); !bound)
    return std::unexpected(bound.error().message);
  std::unordered_set<std::int64_t> copies;
  for (bool first = true;; first = false) {
    auto more = copies_of->step();
    if (!more) {
      // Only a failure on the first step is reported; a later one ends the reading, and the copies
      // found until then are still removed.
      if (first) return std::unexpected(more.error().message);
      break;
    }
    if (!*more) break;
    if (copies_of->column_type(0) == SQLITE_INTEGER) copies.insert(copies_of->column_int64(0));
  }
  std::erase_if(near, [&](std::int64_t id) { return copies.contains(id); });
  return near;
}

SimilarAnswer similar_clips(db::Connection& db, std::string_view mode, std::int64_t anchor) {
  if (anchor == 0) return std::nullopt;
  // This mode cannot report an error: a failed lookup looks like an empty listing, which is still
  // distinct from nullopt.
  if (mode == "similar") return find_similar_dhash_clips(db, anchor, kSimilarHashDistance);
  if (mode == "retake") {
    auto retakes = find_retake_clips(db, anchor);
    if (!retakes) return std::unexpected(std::move(retakes).error());
    return std::move(*retakes);
  }
  if (mode == "semantic") return similar_scenes(db, anchor);
  return std::nullopt;
}

}  // namespace corvak::search
