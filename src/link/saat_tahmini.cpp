/*
 * Suggests a clock correction for each camera in the database. Capture times are read once and
 * grouped by display name, and the samples of all phone groups are pooled into one list sorted by
 * time. Each camera is then judged by its own GPS times, and by the phone list only when those
 * settle nothing. The phone method works in two stages: a vote over time differences proposes a
 * few offsets, and a finer scoring of overlapping clips picks one or rejects them all. The
 * searches in the phone list are binary, so its sort order must hold throughout.
 */
#include "link/saat_tahmini.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>

#include "link/kamera_saati.h"
#include "runtime/text.h"

namespace corvak::link {
namespace {

using db::SqlResult;

constexpr std::array<std::string_view, 7> kPhoneWords = {"iphone", "ipad",   "pixel",  "samsung",
                                                         "xiaomi", "huawei", "oneplus"};
constexpr std::size_t kGpsPairs = 200;
// Seconds. GPS differences within this span of each other count as one cluster.
constexpr std::int64_t kGpsWindow = 240;
constexpr std::int64_t kRightWithin = 60;
constexpr std::size_t kPhoneCameraSamples = 1000;
constexpr std::int64_t kVoteReach = 50'400;  // 14 hours
constexpr std::int64_t kBinWidth = 300;
constexpr std::size_t kMinVotes = 3;
constexpr std::size_t kMaxCandidates = 24;
constexpr std::int64_t kRunnerUpApart = 1800;
constexpr std::int64_t kMinPhoneCorrection = 600;
constexpr std::int64_t kLongestCounted = 1800;
constexpr std::int64_t kGapAllowed = 300;
// Equals kLongestCounted + kGapAllowed: a phone clip that starts earlier than this ends too soon
// to match, so the search may skip it. Raise it along with either of those.
constexpr std::int64_t kLookBehind = 2100;
constexpr double kFarKm = 2.0;
constexpr double kCloseKm = 0.3;

// Plain division rounds toward zero, which would put -299 to 299 all in bin 0 and make that bin
// twice as wide. Here -1 / 300 gives -1 and -301 / 300 gives -2.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Needs at least one value. With an even count it takes the upper middle one, so {1, 2, 3, 4}
// gives 3 and the result is always a value that occurred.
std::int64_t median_of(std::vector<std::int64_t> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Missing coordinates never rule a pair out.
bool too_far(const ClockSample& a, const ClockSample& b) {
  return a.has_coordinates && b.has_coordinates && distance_km(a, b) > kFarKm;
}

// The result is newest first, not in the ascending order first_from needs.
std::vector<ClockSample> most_recent(std::vector<ClockSample> samples, std::size_t keep) {
  std::ranges::stable_sort(samples, std::ranges::greater{}, &ClockSample::captured_at);
  if (samples.size() > keep) samples.resize(keep);
  return samples;
}

// The first phone sample captured at or after `t`.
std::vector<ClockSample>::const_iterator first_from(const std::vector<ClockSample>& phones,
                                                    std::int64_t t) {
  return std::ranges::lower_bound(phones, t, {}, &ClockSample::captured_at);
}

struct Candidate {
  std::size_t votes = 0;
  std::int64_t median = 0;
};

// Every camera clip votes for its time difference to each phone clip within reach. A real clock
// error repeats across clips and piles up in one bin, while chance differences scatter. A
// difference of 3700 s lands in bin 12, which covers 3600 to 3899.
std::vector<Candidate> phone_candidates(const std::vector<ClockSample>& camera,
                                        const std::vector<ClockSample>& phones) {
  std::map<std::int64_t, std::vector<std::int64_t>> bins;
  for (const ClockSample& c : camera) {
    std::vector<std::int64_t> voted;
    for (auto p = first_from(phones, c.captured_at - kVoteReach);
         p != phones.end() && p->captured_at <= c.captured_at + kVoteReach; ++p) {
      if (too_far(c, *p)) continue;
      const std::int64_t d = p->captured_at - c.captured_at;
      const std::int64_t bin = floor_div(d, kBinWidth);
      // One vote per bin for each camera clip, or a burst of phone clips would let a single camera
      // clip reach kMinVotes alone.
      if (std::ranges::find(voted, bin) != voted.end()) continue;
      voted.push_back(bin);
      bins[bin].push_back(d);
    }
  }
  std::vector<Candidate> out;
  for (auto& [bin, deltas] : bins)
    if (deltas.size() >= kMinVotes) out.push_back({deltas.size(), median_of(deltas)});
  std::ranges::sort(out, [](const Candidate& a, const Candidate& b) {
    if (a.votes != b.votes) return a.votes > b.votes;
    return a.median < b.median;
  });
  // Cut only after sorting, so the offsets with the most votes survive.
  if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
  return out;
}

struct CameraEntry {
  std::string anahtar;
  std::string ad;
  std::int64_t adet = 0;
};

// Falls back to the raw key when the camera has no name of its own. The query using it must call
// the files table f.
constexpr std::string_view kDisplayName =
    "COALESCE((SELECT c.display_name FROM cameras c WHERE c.raw_key = f.camera_raw), f.camera_raw)";
// Shared by both queries, so the counts shown and the samples judged come from the same rows.
constexpr std::string_view kCountsForClocks =
    " FROM files f WHERE f.deleted_at IS NULL AND f.captured_at IS NOT NULL "
    "AND f.camera_raw IS NOT NULL AND TRIM(f.camera_raw) <> ''";

// Raw keys that share a display name, whatever its case, become one entry; the smallest raw key
// stands for them all.
SqlResult<std::vector<CameraEntry>> camera_list(db::Connection& db) {
  const std::string display(kDisplayName);
  auto stmt =
      db.prepare("SELECT MIN(f.camera_raw), MIN(" + display + "), COUNT(*)" +
                 std::string(kCountsForClocks) + " GROUP BY " + display +
                 " COLLATE NOCASE ORDER BY COUNT(*) DESC, MIN(" + display + ") COLLATE NOCASE");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<CameraEntry> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2)});
  }
}

SqlResult<std::map<std::string, CameraGroup>> camera_groups(db::Connection& db) {
  auto stmt = db.prepare("SELECT " + std::string(kDisplayName) +
                         ", f.camera_raw, f.captured_at, COALESCE(f.duration_ms, 0), f.gps_saati, "
                         "f.lat, f.lon" +
                         std::string(kCountsForClocks));
  if (!stmt) return std::unexpected(stmt.error());
  std::map<std::string, CameraGroup> groups;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return groups;
    ClockSample sample;
    sample.captured_at = stmt->column_int64(2);
    // Milliseconds to whole seconds; a negative duration counts as 0.
    sample.duration_s = std::max<std::int64_t>(stmt->column_int64(3), 0) / 1000;
    sample.gps_time = stmt->column_optional_int64(4);
    const auto lat = stmt->column_optional_double(5), lon = stmt->column_optional_double(6);
    if (lat && lon) {
      sample.has_coordinates = true;
      sample.lat = *lat;
      sample.lon = *lon;
    }
    // NOCASE in the camera list folds ASCII letters only, and so must this key, or the lookup by
    // name would miss its group.
    CameraGroup& group = groups[ascii_lower(stmt->column_text(0))];
    // One phone key is enough to make the whole group a phone.
    group.phone = group.phone || is_phone_key(stmt->column_text(1));
    group.samples.push_back(sample);
  }
}

}  // namespace

bool is_phone_key(std::string_view raw_key) {
  const std::string lower = ascii_lower(raw_key);
  return std::ranges::any_of(
      kPhoneWords, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// 3570 is 30 s from 3600 and becomes 3600; 3500 is 100 s away and stays as it is.
std::int64_t round_gps_estimate(std::int64_t v) {
  const std::int64_t n = floor_div(v + 450, 900) * 900;
  return std::abs(v - n) <= 60 ? n : v;
}

// 7000 is 200 s from 7200 and becomes 7200; 6500 is 700 s away, so it goes to the nearest minute,
// 6480.
std::int64_t round_phone_estimate(std::int64_t v) {
  const std::int64_t n = floor_div(v + 900, 1800) * 1800;
  if (std::abs(v - n) <= 300) return n;
  return floor_div(v + 30, 60) * 60;
}

double distance_km(const ClockSample& a, const ClockSample& b) {
  constexpr double kEarthKm = 6371.0;
  constexpr double kRad = std::numbers::pi / 180.0;
  const double dlat = (b.lat - a.lat) * kRad, dlon = (b.lon - a.lon) * kRad;
  const double h =
      std::sin(dlat / 2) * std::sin(dlat / 2) +
      std::cos(a.lat * kRad) * std::cos(b.lat * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  // Haversine formula. Rounding can push the root slightly above 1, where asin gives NaN, hence
  // the cap.
  return 2 * kEarthKm * std::asin(std::min(1.0, std::sqrt(h)));
}

// Each shifted camera clip is matched with at most one phone clip and adds 1 to the score, or 2
// when both have coordinates and lie within kCloseKm. One phone clip may serve several camera
// clips.
OffsetScore score_clock_offset(const std::vector<ClockSample>& camera,
                               const std::vector<ClockSample>& phones, std::int64_t offset) {
  OffsetScore result;
  std::vector<std::int64_t> deltas;
  for (const ClockSample& c : camera) {
    const std::int64_t s = c.captured_at + offset;
    const std::int64_t e = s + std::min(c.duration_s, kLongestCounted);
    const ClockSample* best = nullptr;
    int best_weight = 0;
    std::int64_t best_gap = 0;
    for (auto p = first_from(phones, s - kLookBehind);
         p != phones.end() && p->captured_at <= e + kGapAllowed; ++p) {
      const std::int64_t p_end = p->captured_at + std::min(p->duration_s, kLongestCounted);
      // Negative when the clips overlap. A camera clip from 1000 to 1060 and a phone clip from
      // 1100 to 1130 give 1100 - 1060 = 40.
      const std::int64_t gap = std::max(s, p->captured_at) - std::min(e, p_end);
      if (gap > kGapAllowed) continue;
      int weight = 1;
      if (c.has_coordinates && p->has_coordinates) {
        const double km = distance_km(c, *p);
        if (km > kFarKm) continue;
        weight = km <= kCloseKm ? 2 : 1;
      }
      // All overlaps count as 0, so among equally weighted ones the earliest phone clip wins.
      const std::int64_t counted_gap = std::max<std::int64_t>(gap, 0);
      if (!best || weight > best_weight || (weight == best_weight && counted_gap < best_gap)) {
        best = &*p;
        best_weight = weight;
        best_gap = counted_gap;
      }
    }
    if (!best) continue;
    result.score += best_weight;
    // Measured from the unshifted camera time, so the median is a refined offset of its own rather
    // than a remainder to add to `offset`.
    deltas.push_back(best->captured_at - c.captured_at);
  }
  result.matched = deltas.size();
  result.median = deltas.empty() ? offset : median_of(std::move(deltas));
  return result;
}

// Looks for the largest group of differences that lie within kGpsWindow. From -5, 3600, 3605, 3610
// and 3620 it keeps the last four, takes 3610 and rounds it to 3600.
GpsEstimate estimate_from_gps(const std::vector<ClockSample>& camera) {
  std::vector<ClockSample> tagged;
  for (const ClockSample& s : camera)
    if (s.gps_time) tagged.push_back(s);
  tagged = most_recent(std::move(tagged), kGpsPairs);
  if (tagged.empty()) return {};
  std::vector<std::int64_t> diffs;
  for (const ClockSample& s : tagged) diffs.push_back(*s.gps_time - s.captured_at);
  std::ranges::sort(diffs);
  std::size_t best_start = 0, best_count = 0;
  // The differences are sorted, so the window's end never has to move back.
  for (std::size_t i = 0, j = 0; i < diffs.size(); ++i) {
    j = std::max(j, i);
    while (j < diffs.size() && diffs[j] - diffs[i] <= kGpsWindow) ++j;
    if (j - i > best_count) {
      best_count = j - i;
      best_start = i;
    }
  }
  // The cluster must hold at least 60% of the pairs, checked in integers. A single pair passes on
  // its own.
  if (5 * best_count < 3 * diffs.size()) return {};
  const std::int64_t estimate = round_gps_estimate(diffs[best_start + best_count / 2]);
  if (std::abs(estimate) < kRightWithin) return {GpsVerdict::Right, 0};
  return {GpsVerdict::Suggested, estimate};
}

std::optional<std::int64_t> estimate_from_phones(const std::vector<ClockSample>& all_camera,
                                                 const std::vector<ClockSample>& phones) {
  if (phones.empty()) return std::nullopt;
  const std::vector<ClockSample> camera = most_recent(all_camera, kPhoneCameraSamples);
  const auto candidates = phone_candidates(camera, phones);
  if (candidates.empty()) return std::nullopt;
  // The score with no shift at all; a candidate has to beat it clearly.
  const OffsetScore baseline = score_clock_offset(camera, phones, 0);
  struct Scored {
    std::int64_t candidate;
    OffsetScore score;
  };
  std::vector<Scored> scored;
  for (const Candidate& c : candidates)
    scored.push_back({c.median, score_clock_offset(camera, phones, c.median)});
  // Equal scores go to the smaller shift.
  std::ranges::stable_sort(scored, [](const Scored& a, const Scored& b) {
    if (a.score.score != b.score.score) return a.score.score > b.score.score;
    return std::abs(a.candidate) < std::abs(b.candidate);
  });
  const Scored& best = scored.front();
  std::int64_t runner_up = 0;
  // Candidates within half an hour of the best may describe the same clock error, so only those
  // farther away count as rivals.
  for (const Scored& s : scored)
    if (std::abs(s.candidate - best.candidate) > kRunnerUpApart)
      runner_up = std::max(runner_up, s.score.score);
  // With a baseline of 3 the best score must reach 8, and against a rival with 6 it must reach 9.
  const bool convincing = best.score.matched >= kMinVotes &&
                          std::abs(best.candidate) >= kMinPhoneCorrection &&
                          best.score.score >= 2 * baseline.score + 2 &&
                          best.score.score > runner_up && 2 * best.score.score >= 3 * runner_up;
  if (!convincing) return std::nullopt;
  const std::int64_t estimate = round_phone_estimate(best.score.median);
  // Tested again because the refined median can differ from the candidate: 610 may pass above, yet
  // a median of 560 rounds to 540 and is dropped.
  if (std::abs(estimate) < kMinPhoneCorrection) return std::nullopt;
  return estimate;
}

std::optional<ClockSuggestion> suggest_camera_clock(const CameraGroup& group,
                                                    const std::vector<ClockSample>& phones) {
  const GpsEstimate gps = estimate_from_gps(group.samples);
  // A clock that GPS shows to be right ends the matter; phone matches are not asked to overrule
  // it.
  if (gps.verdict == GpsVerdict::Right) return std::nullopt;
  if (gps.verdict == GpsVerdict::Suggested) return ClockSuggestion{gps.correction, "gps"};
  // Phones serve as the reference, so they are not measured against the phone list, which holds
  // their own clips.
  if (group.phone) return std::nullopt;
  if (auto phone = estimate_from_phones(group.samples, phones))
    return ClockSuggestion{*phone, "telefon"};
  return std::nullopt;
}

SqlResult<std::vector<onbellek::CameraClockRow>> estimate_camera_clocks(db::Connection& db) {
  auto cameras = camera_list(db);
  if (!cameras) return std::unexpected(cameras.error());
  auto groups = camera_groups(db);
  if (!groups) return std::unexpected(groups.error());
  std::vector<ClockSample> phones;
  for (const auto& [name, group] : *groups)
    if (group.phone) phones.insert(phones.end(), group.samples.begin(), group.samples.end());
  // score_clock_offset and phone_candidates search this list by binary search; pooling the groups
  // leaves it unsorted.
  std::ranges::stable_sort(phones, {}, &ClockSample::captured_at);

  std::vector<onbellek::CameraClockRow> rows;
  for (const CameraEntry& camera : *cameras) {
    auto keys = camera_keys_for_name(db, camera.ad);
    if (!keys) return std::unexpected(keys.error());
    onbellek::CameraClockRow row;
    row.anahtar = camera.anahtar;
    row.ad = camera.ad;
    row.adet = camera.adet;
    row.fark = latest_clock_offset(db, *keys).offset;
    const auto group = groups->find(ascii_lower(camera.ad));
    if (group != groups->end())
      if (auto suggestion = suggest_camera_clock(group->second, phones)) {
        // The samples already include the current offset, so the correction comes on top: an
        // offset of 3600 and a correction of -600 suggest 3000.
        const std::int64_t oneri = row.fark + suggestion->correction;
        // A suggestion beyond the limit is dropped, but the camera still gets its row.
        if (std::abs(oneri) <= kMaxClockOffset) {
          row.oneri = oneri;
          row.oneri_kaynagi = suggestion->source;
        }
      }
    rows.push_back(std::move(row));
  }
  return rows;
}

nlohmann::ordered_json to_json(const onbellek::CameraClockRow& row) {
  nlohmann::ordered_json j;
  j["anahtar"] = row.anahtar;
  j["ad"] = row.ad;
  j["adet"] = row.adet;
  j["fark"] = row.fark;
  // Written as null rather than left out, so both suggestion keys are there in every row.
  j["oneri"] = row.oneri ? nlohmann::ordered_json(*row.oneri) : nlohmann::ordered_json(nullptr);
  j["oneri_kaynagi"] = row.oneri_kaynagi ? nlohmann::ordered_json(*row.oneri_kaynagi)
                                         : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace corvak::link
