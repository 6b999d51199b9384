/*
 * Reports how a text query scores against the stored frame vectors, so that the score floor and
 * cut can be inspected. search_scores encodes the query, reduces the frames to one best row per
 * clip, and sets that ranking beside the clips that pass the cut and the steepest relative drop.
 * The query is encoded before the catalogue is locked; the catalogue lock and then the frame cache
 * lock are held until the answer is built.
 */
#include "search/gorsel_dagilim.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "app/app_state.h"
#include "dil_kaydi/ui_language.h"
#include "kayip_izci/lost_file_sets.h"
#include "makine/heavy_slots.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "makine/visual_model_client.h"
#include "runtime/error_text.h"
#include "search/gorsel_sira.h"
#include "visual.h"

namespace corvak::search {
namespace {

using ojson = nlohmann::ordered_json;

// A 32-bit value as the double its shortest text names, so 0.065f is
// written "0.065" and not with the digits of its widened form.
ojson finite_or_null(float value) {
  // JSON has no NaN or infinity, so such a value becomes null.
  if (!std::isfinite(value)) return ojson();
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double wide = value;
  std::from_chars(text, end, wide);
  return ojson(wide);
}

// Each clip's best frame, in the order clips were first met, then sorted
// stably highest first.
std::vector<makine::ScoreRow> best_per_clip(std::span<const float> query,
                                            std::span<const makine::FrameRow> frames) {
  std::vector<makine::ScoreRow> best;
  std::unordered_map<std::int64_t, std::size_t> place;
  for (const makine::FrameRow& frame : frames) {
    // A dot product needs equal lengths, so frames of another size are passed over; a clip with no
    // other frames is missing from the ranking.
    if (frame.vector.size() != query.size()) continue;
    const float score = makine::dot_product(query, frame.vector);
    // best.size() is the index the new row is about to take, so the map entry and the push_back
    // must stay paired.
    auto [at, added] = place.try_emplace(frame.file_id, best.size());
    // Starting at the lowest float lets a negative first score replace it. A NaN score never
    // compares greater, so it cannot displace a real one.
    if (added) best.push_back({frame.file_id, std::numeric_limits<float>::lowest(), frame.time});
    makine::ScoreRow& row = best[at->second];
    if (score > row.score) row = {frame.file_id, score, frame.time};
  }
  std::ranges::stable_sort(best, [](const makine::ScoreRow& a, const makine::ScoreRow& b) {
    return makine::score_after(a.score, b.score);
  });
  return best;
}

}  // namespace

// Each drop is relative to the higher score, and `at` is the index of the first row after it.
// Scores 0.30, 0.28, 0.14 with floor 0.10 give drops of about 0.07 and 0.5, so the result is at 2,
// drop 0.5. Fewer than two rows give nothing.
std::optional<ScoreCliff> find_score_cliff(std::span<const makine::ScoreRow> sorted, float floor) {
  // std::max would pass a NaN floor through, and then no comparison below could succeed.
  const float t = std::isnan(floor) ? 0.0f : std::max(floor, 0.0f);
  std::optional<ScoreCliff> kept;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const float a = sorted[i - 1].score;
    const float b = sorted[i].score;
    // Both sides must lie above the floor, so a fall to or below it is not a cliff. The input is
    // sorted highest first, so later pairs cannot qualify either; the negated tests also stop at
    // NaN.
    if (!(a > t) || !(b > t)) break;
    const float drop = std::clamp((a - std::max(b, 0.0f)) / a, 0.0f, 1.0f);
    // The strict comparison keeps the earliest of equal drops.
    if (!kept || drop > kept->drop) kept = ScoreCliff{i, drop};
  }
  return kept;
}

std::expected<nlohmann::ordered_json, std::string> search_scores(app::AppState& state,
                                                                 const std::string& query) {
  if (!makine::image_engine_program() || !makine::visual_model_ready())
    return std::unexpected(error_key_message("error.backend.visual_unavailable"));
  std::optional<std::vector<float>> vector;
  {
    // The scope covers just the encoding and ends before any lock is taken.
    const makine::ForegroundScope interactive;
    note_visual_query();
    LanguageSet interface_language;
    if (const auto index = parse_language_code(ui_language_code(current_ui_language())))
      interface_language.insert(*index);
    vector = makine::embed_text_query(query, interface_language);
  }
  if (!vector || vector->empty())
    return std::unexpected(error_key_message("error.backend.query_not_encoded"));
  // Dot products grow with the query's length, so it is scaled before being measured against fixed
  // floors.
  scale_to_unit_length(*vector);

  auto db = state.catalogue.lock();
  if (!db) return std::unexpected(db.error());
  auto cache = visual::lock_frame_vector_cache(**db);
  if (!cache) return std::unexpected(error_key_message("error.backend.visual_pending"));

  const std::vector<makine::ScoreRow> sorted = best_per_clip(*vector, cache->rows());
  // This derived floor, not the constant it starts from, bounds the cliff search; the answer
  // reports both.
  const float ayrisma = makine::score_floor(sorted, kVisualScoreFloor);
  const makine::ScoreCut cut = makine::analyse_score_distribution(
      *vector, cache->rows(), makine::kNoCap, {}, kVisualScoreFloor, kVisualScoreRatio);
  // Clip ids are collected in a set, so the passing count is of distinct clips.
  std::unordered_set<std::int64_t> passing;
  for (const makine::ScoreRow& row : cut.rows) passing.insert(row.file_id);
  const std::optional<ScoreCliff> cliff = find_score_cliff(sorted, ayrisma);

  auto live = kayip_izci::load_live_files(**db);
  if (!live) return std::unexpected(live.error());
  std::unordered_map<std::int64_t, std::string> names;
  for (const kayip_izci::LiveFile& file : *live)
    names.emplace(file.id, std::filesystem::path(file.path).filename().string());
  std::vector<makine::ScoreInspectionRow> rows;
  for (std::size_t i = 0; i < sorted.size() && i < kScoreReportRows; ++i) {
    // A scored clip that is not among the live files keeps its row, with an empty name.
    const auto name = names.find(sorted[i].file_id);
    rows.push_back({sorted[i].file_id, name == names.end() ? std::string() : name->second,
                    sorted[i].score, passing.contains(sorted[i].file_id)});
  }

  // `total` and `passing` cover the whole ranking, while the rows stop at kScoreReportRows. With
  // no scored clip, `top` is 0 and the cliff fields are null.
  ojson answer{{"query", query},
               {"total", sorted.size()},
               {"floor", finite_or_null(kVisualScoreFloor)},
               {"ratio", finite_or_null(kVisualScoreRatio)},
               {"top", sorted.empty() ? ojson(0) : finite_or_null(sorted.front().score)},
               {"cliff_at", cliff ? ojson(cliff->at) : ojson()},
               {"cliff_drop", cliff ? finite_or_null(cliff->drop) : ojson()},
               {"ayrisma", finite_or_null(ayrisma)},
               {"passing", passing.size()}};
  makine::write_score_rows(answer, rows);
  return answer;
}

}  // namespace corvak::search
