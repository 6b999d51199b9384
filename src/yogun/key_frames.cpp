/*
 * Reduces a dense scan to a small set of representative frames and files their images in a folder.
 * store_dense_results keeps the rows that have both a hash and an image, sorts them by time and
 * hands their keys to select_key_frames. The positions that come back index that same sorted list,
 * so the rows and the candidates must stay in step. Images and kapsam.json are gathered in a
 * working folder, which takes the place of the target only when complete.
 */
#include "yogun/key_frames.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "runtime/files.h"

namespace corvak::yogun {
namespace {

namespace fs = std::filesystem;

// Both ends are included. The segments together cover 0 to n - 1 without gaps, and the merges
// below rely on that when they move only `last`.
struct Segment {
  std::size_t first, last;
};

// The number of differing bits, 0 for equal hashes and 64 at most.
int distance(const KeyCandidate& a, const KeyCandidate& b) {
  return std::popcount(a.dhash ^ b.dhash);
}

}  // namespace

std::string kapsam_json(const ModelKapsami& k) {
  nlohmann::ordered_json o;
  o["istenen"] = k.istenen;
  o["yazilan"] = k.yazilan;
  o["benzer"] = k.benzer;
  o["hatali"] = k.hatali;
  o["surum"] = k.surum;
  o["taranan"] = k.taranan;
  o["taranamayan"] = k.taranamayan;
  return o.dump();
}

// The zero padding makes names sort by position; a selection holds at most 240 frames, so three
// digits are enough. A negative time is written as 0.
std::string key_frame_name(std::size_t position, double t) {
  const auto ms = static_cast<std::int64_t>(std::max(std::round(t * 1000.0), 0.0));
  char name[64];
  std::snprintf(name, sizeof name, "%03zu-%010lld.jpg", position, static_cast<long long>(ms));
  return name;
}

std::optional<std::vector<std::size_t>> select_key_frames(const std::vector<KeyCandidate>& c,
                                                          std::size_t requested,
                                                          std::optional<std::int64_t> duration_ms,
                                                          double duration_s) {
  const std::size_t n = c.size();
  const std::size_t missing = requested > n ? requested - n : 0;
  // Of 100 requested, 50 candidates give none (100 <= 2 * 50), while 51 are enough.
  if (std::max<std::size_t>(requested, 1) <= 2 * missing || n == 0) return std::nullopt;

  // `k` is the number of timeline parts that should each have a frame: 15 s gives 10, anything
  // from 24 s up gives 16, and an unknown duration counts as 6 s and gives 4.
  const double span = duration_ms ? std::max(static_cast<double>(*duration_ms) / 1000.0, 0.3) : 6.0;
  const auto k = static_cast<std::size_t>(std::clamp(std::round(span / 1.5), 4.0, 16.0));
  auto anchor = [&](std::size_t j) {
    return (static_cast<double>(j) + 0.5) * span / static_cast<double>(k);
  };

  int t1 = 10;
  if (n > 1) {
    // The element at position floor((n - 1) / 2) of the n - 1 sorted values.
    std::vector<int> d;
    for (std::size_t i = 0; i + 1 < n; ++i) d.push_back(distance(c[i], c[i + 1]));
    const std::size_t pos = (n - 1) / 2;
    std::vector<int> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    const int med = sorted[std::min(pos, sorted.size() - 1)];
    std::vector<int> spread;
    for (int v : d) spread.push_back(std::abs(v - med));
    std::sort(spread.begin(), spread.end());
    const int s = spread[std::min(pos, spread.size() - 1)];
    // The cut threshold follows the clip's usual motion. Distances 8, 9, 10, 12, 30 have median 10
    // and median deviation 2, so t1 is 10 + 3 * 2 = 16 and only the 30 cuts.
    t1 = std::clamp(med + 3 * std::max(s, 1), 10, 22);
  }
  const int t2 = std::min(2 * t1, 28);

  std::vector<Segment> segs;
  std::size_t start = 0;
  for (std::size_t j = 1; j < n; ++j) {
    // The first test catches a jump between neighbours, the second a slow drift whose steps are
    // each too small to cut but which has moved far from the stretch's first frame.
    if (distance(c[j - 1], c[j]) > t1 || distance(c[start], c[j]) > t2) {
      segs.push_back({start, j - 1});
      start = j;
    }
  }
  segs.push_back({start, n - 1});

  // The last frame is counted as lasting until the next one, so a lone frame has a length too: at
  // one frame a second it is 1.0, which is under the limit below and gets merged.
  auto length = [&](const Segment& s) {
    double step = 1.0;
    if (s.last + 1 < n)
      step = c[s.last + 1].t - c[s.last].t;
    else if (s.last > 0)
      step = c[s.last].t - c[s.last - 1].t;
    step = std::clamp(step, 0.1, 2.0);
    return c[s.last].t - c[s.first].t + step;
  };
  // Each pass merges the first stretch shorter than 1.5 s and removes at least one segment, so the
  // loop ends. The limit sits a hair lower to absorb rounding in the sums.
  while (segs.size() > 1) {
    std::size_t idx = 0;
    while (idx < segs.size() && length(segs[idx]) >= 1.499999999) ++idx;
    if (idx == segs.size()) break;
    const bool has_next = idx + 1 < segs.size();
    if (idx == 0) {
      segs[0].last = segs[1].last;
      segs.erase(segs.begin() + 1);
    } else if (has_next && distance(c[segs[idx - 1].last], c[segs[idx + 1].first]) <= t1) {
      // The frames on both sides of the short stretch look alike, as around a flash, so all three
      // become one.
      segs[idx - 1].last = segs[idx + 1].last;
      segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(idx),
                 segs.begin() + static_cast<std::ptrdiff_t>(idx + 2));
    } else {
      // Otherwise the short stretch joins the neighbour it resembles more; a tie, or having no
      // next stretch, goes to the previous one.
      const int dp = distance(c[segs[idx - 1].last], c[segs[idx].first]);
      const int dn = has_next ? distance(c[segs[idx].last], c[segs[idx + 1].first]) : 0;
      if (has_next && dp > dn) {
        segs[idx].last = segs[idx + 1].last;
        segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(idx + 1));
      } else {
        segs[idx - 1].last = segs[idx].last;
        segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(idx));
      }
    }
  }

  std::vector<std::size_t> chosen;
  for (const auto& s : segs) {
    // Takes the sharpest frame of each ten-second window, the earliest on a tie. Frames at 0.5 to
    // 24.5 give windows starting at 0.5, 10.5 and 20.5.
    for (std::size_t from = s.first; from <= s.last;) {
      std::size_t best = from, to = from;
      while (to <= s.last && c[to].t < c[from].t + 10.0) {
        if (c[to].netlik > c[best].netlik) best = to;
        ++to;
      }
      chosen.push_back(best);
      from = to;
    }
  }
  auto sort_unique = [](std::vector<std::size_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  sort_unique(chosen);

  // Keeps `k` places free for the timeline fillers added below, so the total cannot pass
  // kMaxKeyFrames. Thinning is even: 448 chosen with room for 224 keeps every second one.
  const std::size_t room = kMaxKeyFrames - k;
  if (chosen.size() > room) {
    std::vector<std::size_t> thinned;
    for (std::size_t j = 0; j < room; ++j) thinned.push_back(chosen[j * chosen.size() / room]);
    chosen = std::move(thinned);
  }

  const double whole = std::max(duration_s, c.back().t);
  for (std::size_t j = 0; j < k; ++j) {
    const double lo = whole * static_cast<double>(j) / static_cast<double>(k);
    const double hi = whole * static_cast<double>(j + 1) / static_cast<double>(k);
    // The last window has no upper end, so a frame exactly at the end of the clip still belongs to
    // one.
    auto in_window = [&](double t) { return t >= lo && (j + 1 == k || t < hi); };
    if (std::any_of(chosen.begin(), chosen.end(), [&](std::size_t p) { return in_window(c[p].t); }))
      continue;
    std::optional<std::size_t> best;
    auto nearer = [&](std::size_t i) {
      return !best || std::abs(c[i].t - anchor(j)) < std::abs(c[*best].t - anchor(j));
    };
    for (std::size_t i = 0; i < n; ++i)
      if (in_window(c[i].t) && nearer(i)) best = i;
    // With no candidate in the window, the one nearest the anchor anywhere in the clip is tried.
    if (!best)
      for (std::size_t i = 0; i < n; ++i)
        if (nearer(i)) best = i;
    if (std::find(chosen.begin(), chosen.end(), *best) != chosen.end()) continue;
    if (!chosen.empty()) {
      std::size_t nearest = chosen.front();
      for (std::size_t p : chosen)
        if (std::abs(c[p].t - c[*best].t) < std::abs(c[nearest].t - c[*best].t)) nearest = p;
      // A filler that differs by fewer than 7 bits from the chosen frame nearest in time would
      // show nearly the same picture, so the window stays unfilled.
      if (distance(c[nearest], c[*best]) < 7) continue;
    }
    chosen.push_back(*best);
  }
  // Fillers were appended out of order, and store_dense_results numbers files by this order.
  sort_unique(chosen);
  return chosen;
}

std::optional<ModelKapsami> store_dense_results(const DenseScanResult& result,
                                                std::optional<std::int64_t> duration_ms,
                                                const fs::path& folder, double duration_s) {
  struct Row {
    KeyCandidate key;
    fs::path model;
  };
  std::vector<Row> rows;
  for (const auto& r : result.rows)
    if (r.dhash && r.model) rows.push_back({{r.t, *r.dhash, r.netlik}, *r.model});
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.key.t < b.key.t; });
  std::vector<KeyCandidate> candidates;
  for (const auto& r : rows) candidates.push_back(r.key);
  const auto chosen = select_key_frames(candidates, result.requested, duration_ms, duration_s);
  if (!chosen) return std::nullopt;

  if (!folder.has_parent_path() || folder.filename().empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::nullopt;
  // Being beside the target lets the finished folder be renamed into place. The process id keeps
  // two processes apart, and a leftover of the same name is cleared first.
  const fs::path work =
      folder.parent_path() / (folder.filename().string() + ".yarim-" + std::to_string(::getpid()));
  (void)remove_path(work);
  if (!fs::create_directory(work, ec) || ec) return std::nullopt;

  ModelKapsami k;
  k.istenen = chosen->size();
  for (std::size_t p = 0; p < chosen->size(); ++p) {
    const Row& row = rows[(*chosen)[p]];
    const fs::path target = work / key_frame_name(p, row.key.t);
    fs::rename(row.model, target, ec);
    bool placed = !ec;
    if (!placed) {
      // A rename cannot cross filesystems, so a copy is tried next. An empty copy counts as
      // failed; the last `!ec` is needed because file_size returns a huge value on error.
      ec.clear();
      placed = fs::copy_file(row.model, target, fs::copy_options::overwrite_existing, ec) && !ec &&
               fs::file_size(target, ec) > 0 && !ec;
      if (!placed) (void)remove_path(target);
    }
    if (placed) ++k.yazilan;
  }
  // With 100 requested, 90 candidates, 20 chosen and 19 placed: `benzer` 70, `hatali` 1,
  // `taranamayan` 10.
  k.benzer = candidates.size() - k.istenen;
  k.hatali = k.istenen - k.yazilan;
  k.surum = 2;
  k.taranan = result.requested;
  k.taranamayan = result.requested > candidates.size() ? result.requested - candidates.size() : 0;

  bool written = false;
  {
    std::ofstream out(work / "kapsam.json", std::ios::binary | std::ios::trunc);
    out << kapsam_json(k);
    written = static_cast<bool>(out.flush());
  }
  // A set without any image, or without its report, never replaces the existing folder.
  if (k.yazilan == 0 || !written) {
    (void)remove_path(work);
    return std::nullopt;
  }
  (void)remove_path(folder);
  fs::rename(work, folder, ec);
  if (ec) {
    (void)remove_path(work);
    return std::nullopt;
  }
  return k;
}

}  // namespace corvak::yogun
