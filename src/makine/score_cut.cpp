#include "makine/score_cut.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "makine/blocks_ahead.h"

namespace corvak::makine {
namespace {

// Ascending with NaN last: a strict weak order even when scores are NaN.
bool score_before(float x, float y) { return x < y || (!std::isnan(x) && std::isnan(y)); }

// Clip ids to their place in the list of clips: open addressing over one
// table sized for every row. The table is the thread's own and kept between
// searches, since first touching that much fresh memory costs more than the
// scoring itself.
class ClipPlaces {
 public:
  explicit ClipPlaces(std::size_t rows) : slots_(table()) {
    std::size_t size = 16;
    while (size < 2 * rows) size *= 2;
    slots_.assign(size, Slot{0, kEmpty});
    mask_ = size - 1;
  }
  // The place of `id`, given `next` when it is new; true when it was new.
  std::pair<std::size_t, bool> find_or_add(std::int64_t id, std::size_t next) {
    for (std::size_t at = mix(static_cast<std::uint64_t>(id)) & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.place == kEmpty) {
        slot = {id, next};
        return {next, true};
      }
      if (slot.id == id) return {slot.place, false};
    }
  }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  struct Slot {
    std::int64_t id;
    std::size_t place;
  };
  static std::vector<Slot>& table() {
    thread_local std::vector<Slot> slots;
    return slots;
  }
  // Spreads consecutive ids over the table (the splitmix64 finaliser).
  static std::uint64_t mix(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  std::vector<Slot>& slots_;
  std::size_t mask_ = 0;
};
}  // namespace

bool score_after(float x, float y) { return x > y || (!std::isnan(x) && std::isnan(y)); }

float dot_product(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t blocks = n / 8 * 8;
  float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Eight independent sums, so the processor's vector unit can work on them
  // in parallel without changing the order of any one of them.
  for (std::size_t i = 0; i < blocks; i += 8) {
    for (std::size_t j = 0; j < 8; ++j) s[j] += a[i + j] * b[i + j];
  }
  float tail = 0;
  for (std::size_t i = blocks; i < n; ++i) tail += a[i] * b[i];
  if (blocks == 0) return tail;
  const float combined = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  return tail + combined;
}

namespace {

// dot_product of one query with four vectors of its length at once: the
// same eight partial sums per vector in the same order, so each result is
// bit for bit dot_product's, with four vectors read side by side.
[[gnu::always_inline]] inline void dot_products4(std::span<const float> q, const float* const v[4],
                                                 float out[4]) {
  const std::size_t n = q.size();
  const std::size_t blocks = n / 8 * 8;
  float s[4][8] = {};
  for (std::size_t i = 0; i < blocks; i += 8) {
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t j = 0; j < 8; ++j) s[r][j] += q[i + j] * v[r][i + j];
    }
  }
  for (std::size_t r = 0; r < 4; ++r) {
    float tail = 0;
    for (std::size_t i = blocks; i < n; ++i) tail += q[i] * v[r][i];
    const float* p = s[r];
    const float combined = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
    out[r] = blocks == 0 ? tail : tail + combined;
  }
}

// The scores of rows [from, to) that have the query's length, in `scores`
// at their own positions. Where the processor has AVX2, a copy for it adds
// the eight partial sums in one instruction; it has no fused multiply-add,
// so every score stays dot_product's bit for bit.
[[gnu::target_clones("avx2", "default")]] void score_block(std::span<const float> query,
                                                           std::span<const FrameRow> rows,
                                                           std::size_t from, std::size_t to,
                                                           float* scores) {
  const float* group[4];
  std::size_t at[4];
  std::size_t filled = 0;
  for (std::size_t k = from; k < to; ++k) {
    if (rows[k].vector.size() != query.size()) continue;
    group[filled] = rows[k].vector.data();
    at[filled++] = k;
    if (filled == 4) {
      float out[4];
      dot_products4(query, group, out);
      for (std::size_t r = 0; r < 4; ++r) scores[at[r]] = out[r];
      filled = 0;
    }
  }
  for (std::size_t r = 0; r < filled; ++r) scores[at[r]] = dot_product(query, rows[at[r]].vector);
}

}  // namespace

std::optional<std::vector<ScoreRow>> score_rows_against_vector(std::span<const float> query,
                                                               std::span<const FrameRow> rows,
                                                               const ScoreStopTest& stop) {
  struct Clip {
    ScoreRow best;
    std::uint64_t frames = 0;
  };
  // The thread's own, kept for the reason ClipPlaces keeps its table.
  thread_local std::vector<Clip> clips;
  clips.clear();
  clips.reserve(rows.size());
  ClipPlaces places(rows.size());
  thread_local std::vector<float> scores;
  scores.resize(rows.size());
  double sum = 0, sum_sq = 0;
  std::uint64_t scored = 0;
  // Reading every vector is most of the cost: helpers score blocks ahead
  // while this thread keeps the best per clip in row order.
  constexpr std::size_t kBlock = 4096;
  float* const block_scores = scores.data();
  BlocksAhead ahead((rows.size() + kBlock - 1) / kBlock, [&](std::size_t b) {
    score_block(query, rows, b * kBlock, std::min(rows.size(), (b + 1) * kBlock), block_scores);
  });
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k % kBlock == 0) {
      if (k > 0 && stop && stop()) return std::nullopt;
      ahead.wait_for(k / kBlock);
    }
    const FrameRow& row = rows[k];
    if (row.vector.size() != query.size()) continue;
    const float score = scores[k];
    sum += score;
    sum_sq += static_cast<double>(score) * score;
    ++scored;
    // The frames of one clip mostly come together: the last clip is
    // looked at before the table.
    const auto [place, fresh] = !clips.empty() && clips.back().best.file_id == row.file_id
                                    ? std::pair{clips.size() - 1, false}
                                    : places.find_or_add(row.file_id, clips.size());
    if (fresh) {
      clips.push_back({{row.file_id, std::numeric_limits<float>::lowest(), row.time}, 1});
      if (score > clips.back().best.score) clips.back().best.score = score;
      continue;
    }
    Clip& clip = clips[place];
    ++clip.frames;
    if (score > clip.best.score) clip.best = {row.file_id, score, row.time};
  }
  float sigma = 0;
  if (scored >= 2) {
    const double m = static_cast<double>(scored);
    const double mean = sum / m;
    sigma = static_cast<float>(std::sqrt(std::max(sum_sq / m - mean * mean, 0.0)));
  }
  std::vector<ScoreRow> out;
  out.reserve(clips.size());
  for (const Clip& clip : clips) {
    ScoreRow row = clip.best;
    // A clip with many frames reaches a high best score by chance alone: the
    // expected maximum of n draws grows like sqrt(2 ln n); up to 16 frames
    // are left as they are.
    if (std::isfinite(sigma) && sigma != 0 && clip.frames >= 17) {
      const float n = static_cast<float>(clip.frames);
      row.score = row.score - sigma * (std::sqrt(2.0f * std::log(n)) - 2.35482f);
    }
    out.push_back(row);
  }
  return out;
}

float score_floor(std::span<const ScoreRow> rows, float base) {
  if (rows.size() < 8) return base;
  std::vector<float> scores;
  scores.reserve(rows.size());
  for (const ScoreRow& r : rows) scores.push_back(r.score);
  // Only order statistics are needed: selecting them gives the values a full
  // sort would put there (equal-ranked values differ at most in the sign of
  // zero, which neither the sum nor fabs below can tell apart).
  const auto before = [](float x, float y) { return score_before(x, y); };
  const std::size_t h = scores.size() / 2;
  std::nth_element(scores.begin(), scores.begin() + h, scores.end(), before);  // lower half first
  std::nth_element(scores.begin(), scores.begin() + h / 2, scores.begin() + h, before);
  const float median = scores[h / 2];
  std::vector<float> deviations;
  deviations.reserve(h);
  for (std::size_t i = 0; i < h; ++i) deviations.push_back(std::fabs(scores[i] - median));
  std::nth_element(deviations.begin(), deviations.begin() + h / 2, deviations.end(), before);
  const float spread = deviations[h / 2];
  return std::fmax(median + 2.5f * std::fmax(spread, 0.004f), 0.5f * base);
}

namespace {

// The cut of the rows at or above `floor`, ordered by score descending.
ScoreCut cut_above_floor(std::vector<ScoreRow> kept, float floor, std::size_t cap, float rel) {
  ScoreCut cut;
  cut.rows = std::move(kept);
  if (cut.rows.empty()) return cut;
  if (rel > 0 && cut.rows.front().score > 0) {
    const float least = rel * cut.rows.front().score;
    std::erase_if(cut.rows, [&](const ScoreRow& r) { return !(r.score >= least); });
  }
  const std::size_t n = cut.rows.size();
  if (n >= 3) {
    const float w = std::fmax(floor, 0.0f);
    std::optional<std::pair<float, std::size_t>> largest;
    for (std::size_t i = 1; i < n; ++i) {
      const float before = cut.rows[i - 1].score, after = cut.rows[i].score;
      if (!(before > w) || !(after > w)) break;
      const float drop = std::clamp((before - std::fmax(after, 0.0f)) / before, 0.0f, 1.0f);
      if (!largest || drop > largest->first) largest = {drop, i};
    }
    if (largest && largest->first > 0.28f) {
      cut.clear_count = largest->second;
      cut.no_cliff = false;
    } else {
      cut.clear_count = n;
      cut.no_cliff = true;
    }
  } else {
    cut.clear_count = n;
    cut.no_cliff = false;
  }
  if (cap <= cut.rows.size()) cut.rows.resize(cap);
  cut.clear_count = std::min(cut.clear_count, cut.rows.size());
  return cut;
}

}  // namespace

ScoreCut cut_scores(std::span<const ScoreRow> rows, std::size_t cap, float base, float rel) {
  const float floor = score_floor(rows, base);
  std::vector<ScoreRow> kept;
  for (const ScoreRow& r : rows) {
    if (r.score >= floor) kept.push_back(r);
  }
  return cut_above_floor(std::move(kept), floor, cap, rel);
}

ScoreCut cut_unsorted_scores(std::vector<ScoreRow> rows, std::size_t cap, float base, float rel) {
  // The floor and the share of the top score depend only on the scores, and
  // a stable sort of the rows kept orders them as the kept part of the whole
  // list sorted stably would be.
  const float floor = score_floor(rows, base);
  std::erase_if(rows, [&](const ScoreRow& r) { return !(r.score >= floor); });
  if (!rows.empty() && rel > 0) {
    const float top =
        std::ranges::max_element(rows, {}, [](const ScoreRow& r) { return r.score; })->score;
    if (top > 0) {
      const float least = rel * top;
      std::erase_if(rows, [&](const ScoreRow& r) { return !(r.score >= least); });
    }
  }
  std::ranges::stable_sort(
      rows, [](const ScoreRow& a, const ScoreRow& b) { return score_after(a.score, b.score); });
  return cut_above_floor(std::move(rows), floor, cap, rel);
}

ScoreCut analyse_score_distribution(std::span<const float> query, std::span<const FrameRow> rows,
                                    std::size_t cap, const ScoreStopTest& stop, float base,
                                    float rel) {
  auto scored = score_rows_against_vector(query, rows, stop);
  if (!scored) return {};
  return cut_unsorted_scores(std::move(*scored), cap, base, rel);
}

void write_score_rows(nlohmann::ordered_json& object, std::span<const ScoreInspectionRow> rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ScoreInspectionRow& r : rows) {
    nlohmann::ordered_json row;
    row["id"] = r.id;
    row["name"] = r.name;
    row["score"] = std::isfinite(r.score) ? nlohmann::ordered_json(r.score) : nullptr;
    row["passes"] = r.passes;
    list.push_back(std::move(row));
  }
  object["rows"] = std::move(list);
}

}  // namespace corvak::makine
