/*
 * Turns a clip into time-coded screen text by choosing frame times, reading those frames and
 * folding the replies. read_clip_text drives the order: find_text_frames locates text,
 * scene_probes groups its frames into scenes and picks representatives, and sample_times supplies
 * extra times, or the only ones when the scan fails. The probes go out in batches for extraction
 * and reading. Good replies become entries for fold_moments, failures become ranges for
 * merge_missing_ranges. Times stay in seconds until those last two functions turn them into
 * milliseconds.
 */
#include "ocr/clip_text.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kare/frames.h"
#include "makine/engines.h"
#include "makine/machine_clock.h"
#include "ocr/text_reader.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/unicode_case.h"

namespace corvak::ocr {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kProbeBatch = 24;
constexpr std::size_t kMaxProbes = 400;
constexpr double kSmallestBox = 0.0002;
// Seconds of a scene that one representative may cover. A scene with a frame every second from 0
// to 24 splits into windows starting at 0, 10 and 20.
constexpr double kRepresentativeWindow = 10.0;

struct Region {
  double x0, y0, x1, y1;
};

// The smallest rectangle around a frame's boxes big enough to count, if any.
std::optional<Region> text_region(const yogun::TextBoxFrame& f) {
  std::optional<Region> r;
  for (const auto& b : f.kutular) {
    if (b[2] * b[3] < kSmallestBox) continue;
    const Region box{b[0], b[1], b[0] + b[2], b[1] + b[3]};
    if (!r)
      r = box;
    else
      r = Region{std::min(r->x0, box.x0), std::min(r->y0, box.y0), std::max(r->x1, box.x1),
                 std::max(r->y1, box.y1)};
  }
  return r;
}

// Intersection over union, from 0 for disjoint regions to 1 for equal ones. Spans 0..2 and 1..3 of
// equal height 1 share 1 out of 3, so 0.33, which meets only the weaker of the two limits in
// scene_probes. Two zero-area regions give 0 instead of a division by zero.
double overlap(const Region& a, const Region& b) {
  const double iw = std::max(0.0, std::min(a.x1, b.x1) - std::max(a.x0, b.x0));
  const double ih = std::max(0.0, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
  const double inter = iw * ih;
  const double uni = (a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - inter;
  return uni > 0 ? inter / uni : 0.0;
}

std::int64_t ms_truncated(double s) { return static_cast<std::int64_t>(std::trunc(s * 1000.0)); }

// The seconds left unread when a probe fails. A scene probe loses its whole stretch, because its
// one frame stood for all of it; a sample loses only half a second either side. The result may
// start below 0 or pass the clip's end, which merge_missing_ranges deals with.
std::pair<double, double> missing_of(const ReadProbe& p) {
  return p.kind == ProbeKind::Scene ? std::pair{p.start - 0.5, p.end + 0.5}
                                    : std::pair{p.t - 0.5, p.t + 0.5};
}

}  // namespace

std::string normalize_ocr_text(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t from = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > from) joined += (joined.empty() ? "" : " ") + std::string(text.substr(from, i - from));
  }
  std::string lower = lowercase_unicode(joined);
  std::string key;
  key.reserve(lower.size());
  // The dot goes after lowercasing because the full Unicode lowercase of İ is i followed by
  // U+0307. Matching bytes is enough: in valid UTF-8, CC is always a lead byte, so the pair cannot
  // straddle two characters.
  for (std::size_t k = 0; k < lower.size(); ++k) {
    // U+0307 COMBINING DOT ABOVE is CC 87.
    if (lower[k] == '\xCC' && k + 1 < lower.size() && lower[k + 1] == '\x87') {
      ++k;
      continue;
    }
    key.push_back(lower[k]);
  }
  return key;
}

std::vector<double> sample_times(std::optional<std::int64_t> duration_ms,
                                 const std::optional<yogun::TimeRanges>& missing_s, double span) {
  std::vector<double> times;
  // One midpoint per missing range, so a present but empty list yields no samples at all, unlike
  // an absent one.
  if (missing_s) {
    for (const auto& [a, b] : *missing_s) times.push_back(std::clamp((a + b) * 0.5, 0.0, span));
    return times;
  }
  // About one sample per 5 seconds, from 3 to 16, placed between 6% and 94% of the span. A 60 s
  // clip gets 12, from 3.6 s to 56.4 s. The minimum of 3 also keeps n - 1 from being zero.
  std::size_t n = 3;
  if (duration_ms)
    n = static_cast<std::size_t>(
        std::clamp(std::ceil(static_cast<double>(*duration_ms) / 1000.0 / 5.0), 3.0, 16.0));
  for (std::size_t k = 0; k < n; ++k)
    times.push_back(span * (0.06 + 0.88 * static_cast<double>(k) / static_cast<double>(n - 1)));
  return times;
}

std::vector<ReadProbe> scene_probes(std::vector<yogun::TextBoxFrame> frames,
                                    const std::vector<double>& samples,
                                    std::uint64_t& benzer_kare) {
  std::stable_sort(frames.begin(), frames.end(),
                   [](const auto& a, const auto& b) { return a.t < b.t; });
  struct Member {
    // Points into the frames vector, so frames must be sorted before scenes are built and not
    // resized afterwards.
    const yogun::TextBoxFrame* frame;
    Region region;
  };
  std::vector<std::vector<Member>> scenes;
  bool open = false;
  for (const auto& f : frames) {
    const auto region = text_region(f);
    if (!region) {
      // A frame without countable text ends the scene, so the same text coming back later starts a
      // new one.
      open = false;
      continue;
    }
    bool joins = false;
    if (open) {
      // open is set only after a member was pushed, so both back() calls have an element. Only the
      // latest member is compared, which lets slowly drifting text stay in one scene.
      const Member& last = scenes.back().back();
      const double gap = f.t - last.frame->t;
      const double o = overlap(*region, last.region);
      const bool near = gap <= (f.t < 1800.0 ? 2.5 : 5.0);
      // With both hashes present and fewer than 11 differing bits, an overlap of 0.3 is enough. If
      // a hash is missing or the frames differ more, the regions alone must overlap by 0.7.
      const bool similar = (f.dhash && last.frame->dhash && o >= 0.3 &&
                            std::popcount(*f.dhash ^ *last.frame->dhash) < 11) ||
                           o >= 0.7;
      joins = near && similar;
    }
    if (!joins) scenes.emplace_back();
    scenes.back().push_back({&f, *region});
    open = true;
  }
  std::vector<ReadProbe> probes;
  std::size_t scene_frames = 0;
  for (const auto& scene : scenes) {
    scene_frames += scene.size();
    // Each pass takes at least the frame at from, since that frame is always inside its own
    // window, so the loop advances.
    for (std::size_t from = 0; from < scene.size();) {
      std::size_t best = from, to = from;
      while (to < scene.size() &&
             scene[to].frame->t < scene[from].frame->t + kRepresentativeWindow) {
        // On equal netlik the later frame wins.
        if (scene[to].frame->netlik >= scene[best].frame->netlik) best = to;
        ++to;
      }
      probes.push_back(
          {ProbeKind::Scene, scene[from].frame->t, scene[to - 1].frame->t, scene[best].frame->t});
      from = to;
    }
  }
  // Counted before samples join the probes, so only scene frames matter: 25 frames covered by 3
  // probes add 22.
  benzer_kare += scene_frames > probes.size() ? scene_frames - probes.size() : 0;
  for (double s : samples) {
    const bool inside = std::any_of(scenes.begin(), scenes.end(), [s](const auto& scene) {
      return s >= scene.front().frame->t - 1.0 && s <= scene.back().frame->t + 1.0;
    });
    if (!inside) probes.push_back({ProbeKind::Sample, 0, 0, s});
  }
  std::stable_sort(probes.begin(), probes.end(),
                   [](const auto& a, const auto& b) { return a.t < b.t; });
  std::vector<ReadProbe> kept;
  // Compares with the last kept probe, not the last seen: 1.00, 1.04 and 1.06 keep 1.00 and 1.06.
  // Scene probes were added first and the sort is stable, so at equal times the scene probe
  // survives the sample.
  for (const auto& p : probes)
    if (kept.empty() || std::abs(p.t - kept.back().t) >= 0.05) kept.push_back(p);
  if (kept.size() > kMaxProbes) {
    std::vector<ReadProbe> thinned;
    // Even thinning over the whole clip instead of cutting its tail. With 1000 kept, indices run
    // 0, 2, 5, 7 up to 997, and the 600 dropped are added to the counter.
    for (std::size_t i = 0; i < kMaxProbes; ++i)
      thinned.push_back(kept[i * kept.size() / kMaxProbes]);
    benzer_kare += kept.size() - kMaxProbes;
    kept = std::move(thinned);
  }
  return kept;
}

MsRanges merge_missing_ranges(std::vector<std::pair<double, double>> ranges, double span) {
  for (auto& [a, b] : ranges) {
    a = std::max(a, 0.0);
    b = std::max(std::min(b, span), a);
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<double, double>> merged;
  for (const auto& r : ranges) {
    // A gap of up to a millisecond still joins: 1.5-2.5 and 2.5-3.5 become 1500-3500. The max
    // matters when a range lies wholly inside the one before it.
    if (!merged.empty() && r.first <= merged.back().second + 0.001)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  MsRanges out;
  for (const auto& [a, b] : merged)
    out.emplace_back(static_cast<std::int64_t>(std::llround(a * 1000.0)),
                     static_cast<std::int64_t>(std::llround(b * 1000.0)));
  return out;
}

std::vector<OcrMoment> fold_moments(std::vector<TextEntry> entries) {
  auto anchor = [](const ReadProbe& p) { return p.kind == ProbeKind::Scene ? p.start : p.t; };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return anchor(a.probe) < anchor(b.probe); });
  std::vector<OcrMoment> moments;
  std::string last_key;
  for (const auto& e : entries) {
    // Blank replies are skipped without touching last_key, so the same text before and after one
    // still folds together.
    if (trim_white(e.text).empty()) continue;
    std::string key = normalize_ocr_text(e.text);
    const bool scene = e.probe.kind == ProbeKind::Scene;
    const std::int64_t end_ms = ms_truncated(scene ? e.probe.end : e.probe.t);
    // Only neighbouring entries fold; a text that returns after a different one gets its own
    // moment. A sample starts without an end and gains one on repetition: the same text sampled at
    // 1.0 s and 4.0 s becomes 1000 to 4000. The first spelling is the one kept.
    if (!moments.empty() && key == last_key) {
      auto& m = moments.back();
      m.end_ms = std::max(m.end_ms.value_or(m.start_ms), end_ms);
      continue;
    }
    moments.push_back({ms_truncated(anchor(e.probe)),
                       scene ? std::optional<std::int64_t>(end_ms) : std::nullopt, e.text});
    last_key = std::move(key);
  }
  return moments;
}

std::optional<ClipTextResult> read_clip_text(const fs::path& video, const fs::path& work,
                                             std::optional<std::int64_t> duration_ms,
                                             const std::optional<MsRanges>& missing,
                                             const yogun::StopTest& stop,
                                             const std::optional<ClipSources>& sources) {
  makine::text_reader_handle().last_use = makine::wall_ms();
  std::error_code ec;
  if (!fs::is_regular_file(text_reader_program(), ec)) return std::nullopt;
  // An unknown duration is treated as 6 seconds, and a very short one is raised to 0.3.
  const double span = duration_ms ? std::max(static_cast<double>(*duration_ms) / 1000.0, 0.3) : 6.0;
  std::optional<yogun::TimeRanges> missing_s;
  if (missing) {
    missing_s.emplace();
    for (const auto& [a, b] : *missing)
      missing_s->emplace_back(static_cast<double>(a) / 1000.0, static_cast<double>(b) / 1000.0);
  }
  auto scan = find_text_frames(video, work, missing_s, stop, span, sources);
  // Only a stop ends the read here. Any other scan error falls through to the evenly spaced
  // samples.
  if (!scan && scan.error() == TextPassEnd::Stopped) return std::nullopt;

  ClipTextResult result;
  std::vector<std::pair<double, double>> unread_ranges;
  const auto samples = sample_times(duration_ms, missing_s, span);
  std::vector<ReadProbe> probes;
  std::size_t scan_frames = 0;
  if (scan) {
    result.method = "iki_asama";
    result.istenen_kare += scan->requested;
    result.okunan_kare += scan->frames.size();
    result.eksik_kare += scan->unread.size();
    // Taken before the frames are moved into scene_probes, because the final emptiness test needs
    // it.
    scan_frames = scan->frames.size();
    for (double t : scan->unread) unread_ranges.emplace_back(t - 0.5, t + 0.5);
    probes = scene_probes(std::move(scan->frames), samples, result.benzer_kare);
  } else {
    result.method = "yedek";
    for (double s : samples) probes.push_back({ProbeKind::Sample, 0, 0, s});
  }
  result.istenen_kare += probes.size();

  std::vector<TextEntry> entries;
  std::uint64_t read = 0;
  for (std::size_t from = 0; from < probes.size(); from += kProbeBatch) {
    // Polled once per batch; a stop drops the texts already gathered instead of returning a
    // half-filled result.
    if (stop && stop()) return std::nullopt;
    const std::size_t to = std::min(probes.size(), from + kProbeBatch);
    kare::FrameRequest request;
    request.clip = video;
    request.base = work;
    for (std::size_t i = from; i < to; ++i) request.times.push_back(probes[i].t);
    request.longest_side = 1600;
    if (result.method == "iki_asama") request.tolerance = 0.25;
    request.label = "ocr";
    kare::FrameSet set = kare::extract_frames_atlas(request);
    std::vector<std::string> paths;
    for (const auto& f : set.frames) paths.push_back(utf8_lossy(f.path.string()));
    auto replies = read_with_text_reader(paths);
    // Finds the probe behind a time that extraction reports back, searching this batch only. It
    // relies on that time being the requested one almost bit for bit; with no match the batch's
    // first probe stands in.
    auto probe_of = [&](double requested) -> const ReadProbe& {
      for (std::size_t i = from; i < to; ++i)
        if (std::abs(probes[i].t - requested) <= 1e-9) return probes[i];
      return probes[from];
    };
    if (replies) {
      for (std::size_t i = 0; i < set.frames.size(); ++i) {
        const ReadProbe& probe = probe_of(set.frames[i].requested);
        // Replies are matched to frames by position, so the reader must give one slot per path in
        // the order sent.
        const auto& reply = (*replies)[i];
        if (!reply || reply->hata) {
          ++result.eksik_kare;
          unread_ranges.push_back(missing_of(probe));
          continue;
        }
        ++read;
        entries.push_back({probe, reply->text});
        if (reply->rev && (!result.rev || *reply->rev > *result.rev)) result.rev = reply->rev;
        if (reply->dil && !reply->dil->empty() &&
            std::find(result.languages.begin(), result.languages.end(), *reply->dil) ==
                result.languages.end())
          result.languages.push_back(*reply->dil);
        if (!result.os && reply->os) result.os = reply->os;
        if (reply->algila.value_or(false)) result.auto_detected = true;
      }
      for (double t : set.missing) {
        ++result.eksik_kare;
        unread_ranges.push_back(missing_of(probe_of(t)));
      }
    }
    // Discarded before the failure exit, so the batch's frames are also released when the reader
    // gives no replies. That failure ends the whole clip, not just the batch.
    kare::discard_frame_files(set);
    if (!replies) return std::nullopt;
  }
  result.okunan_kare += read;
  if (result.eksik_kare > 0)
    write_log_line(kLogWarning,
                   fill_in("yazı okuyucu {} kareyi çıkaramadı ya da okuyamadı ({} kare istendi)",
                           result.eksik_kare, result.istenen_kare));
  // Nothing read and nothing scanned means no result. If the scan delivered frames, a result
  // without moments is still returned, along with its missing ranges.
  if (read == 0 && scan_frames == 0) return std::nullopt;
  result.missing = merge_missing_ranges(std::move(unread_ranges), span);
  result.moments = fold_moments(std::move(entries));
  return result;
}

}  // namespace corvak::ocr
