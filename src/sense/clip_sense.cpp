#include "sense/clip_sense.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "makine/score_cut.h"
#include "sense/tagger_version.h"

namespace corvak::sense {
namespace {

using makine::dot_product;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

void decide_axis(std::span<const std::vector<float>> frames, const std::vector<SensePole>& poles,
                 const AxisDefinition& rule, ClipSenseResult& out) {
  struct Tally {
    std::size_t pole;
    std::string_view key;
    std::size_t votes = 0;
    float margin_sum = 0;
  };
  std::vector<Tally> tally;
  for (std::size_t p = 0; p < poles.size(); ++p)
    if (poles[p].label) tally.push_back({p, *poles[p].label});
  std::size_t counted = 0, decisive = 0;
  std::vector<std::optional<float>> scores(poles.size());
  for (const auto& frame : frames) {
    bool any_score = false;
    for (std::size_t p = 0; p < poles.size(); ++p) {
      scores[p].reset();
      if (poles[p].vector.size() != frame.size()) continue;
      scores[p] = dot_product(frame, poles[p].vector);
      any_score = true;
    }
    if (!any_score) continue;
    std::vector<std::optional<float>> margins(tally.size());
    bool any_margin = false;
    for (std::size_t t = 0; t < tally.size(); ++t) {
      const std::size_t p = tally[t].pole;
      if (!scores[p]) continue;
      float best_other = kMinusInfinity;
      for (std::size_t q = 0; q < poles.size(); ++q)
        if (q != p && scores[q]) best_other = std::max(best_other, *scores[q]);
      if (!std::isfinite(best_other)) continue;
      margins[t] = *scores[p] - best_other;
      any_margin = true;
    }
    if (!any_margin) continue;
    std::optional<std::size_t> winner;
    for (std::size_t t = 0; t < tally.size(); ++t) {
      if (!margins[t]) continue;
      tally[t].margin_sum += *margins[t];
      if (*margins[t] >= rule.kare) winner = t;
    }
    ++counted;
    if (winner) {
      ++decisive;
      ++tally[*winner].votes;
    }
  }
  if (counted == 0) return;
  const float frames_counted = static_cast<float>(counted);
  if (static_cast<float>(decisive) >= kVotersShare * frames_counted) {
    for (const Tally& t : tally) {
      if (t.votes > 0 && static_cast<float>(t.votes) >= rule.oy * static_cast<float>(decisive)) {
        out.chips.emplace_back(t.key);
        break;
      }
    }
  }
  for (const Tally& t : tally)
    out.traces.push_back({std::string(t.key), static_cast<float>(t.votes) / frames_counted,
                          std::nullopt, t.margin_sum / frames_counted});
}

void decide_detector(std::span<const std::vector<float>> frames, const SenseDetector& detector,
                     ClipSenseResult& out) {
  if (frames.empty() || detector.negatives.empty()) return;
  std::size_t counted = 0, positive = 0;
  float margin_sum = 0;
  for (const auto& frame : frames) {
    if (frame.size() != detector.positive.size()) continue;
    float negative = kMinusInfinity;
    for (const auto& n : detector.negatives)
      if (n.size() == frame.size()) negative = std::max(negative, dot_product(frame, n));
    if (!std::isfinite(negative)) continue;
    const float margin = dot_product(frame, detector.positive) - negative;
    margin_sum += margin;
    ++counted;
    if (margin >= kShotFrameMargin) ++positive;
  }
  if (counted == 0) return;
  const float share = static_cast<float>(positive) / static_cast<float>(counted);
  if (positive > 0 && share >= kShotVoteShare) out.chips.emplace_back(detector.key);
  out.traces.push_back(
      {std::string(detector.key), share, std::nullopt, margin_sum / static_cast<float>(counted)});
}

void decide_subjects(const ClipSenseInputs& in, ClipSenseResult& out) {
  const std::vector<float>& mean = *in.mean;
  struct Candidate {
    std::size_t index;
    float score, lift;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < in.concepts.size(); ++i) {
    if (in.concepts[i].size() != mean.size()) continue;
    const float score = dot_product(mean, in.concepts[i]);
    candidates.push_back({i, score, i < in.baselines.size() ? score - in.baselines[i] : 0.0f});
  }
  if (candidates.empty()) return;
  std::ranges::stable_sort(candidates, std::ranges::greater{}, &Candidate::lift);
  std::vector<const Candidate*> kept;
  for (const Candidate& c : candidates)
    if (c.score >= kSubjectSimilarity && c.lift >= kSubjectLead) kept.push_back(&c);
  std::vector<const Candidate*> chosen;
  if (!kept.empty()) {
    chosen.push_back(kept[0]);
    if (kept.size() > 1 && kept[0]->lift - kept[1]->lift <= kSecondSubjectLead)
      chosen.push_back(kept[1]);
  }
  auto key_of = [&](const Candidate& c) -> std::optional<std::string> {
    if (c.index >= in.dictionary_ids.size()) return std::nullopt;
    return "sense_konu_" + in.dictionary_ids[c.index];
  };
  for (const Candidate* c : chosen)
    if (auto key = key_of(*c)) out.chips.push_back(*key);
  std::vector<const Candidate*> traced;
  for (std::size_t i = 0; i < std::min<std::size_t>(2, candidates.size()); ++i)
    traced.push_back(&candidates[i]);
  for (const Candidate* c : chosen)
    if (std::ranges::find(traced, c) == traced.end()) traced.push_back(c);
  for (const Candidate* c : traced)
    if (auto key = key_of(*c)) out.traces.push_back({*key, std::nullopt, c->score, c->lift});
}

}  // namespace

std::optional<ClipSenseResult> decide_clip_sense(const ClipSenseInputs& in) {
  if (in.frames.empty()) return std::nullopt;
  ClipSenseResult out;
  out.file_id = in.file_id;
  if (in.axes) {
    const auto rules = sense_axis_definitions();
    for (std::size_t a = 0; a < 2 && a < rules.size(); ++a)
      decide_axis(in.frames, in.axes->axes[a], rules[a], out);
    for (const SenseDetector& detector : in.axes->detectors)
      decide_detector(in.frames, detector, out);
  }
  if (in.mean) decide_subjects(in, out);
  return out;
}

}  // namespace corvak::sense
