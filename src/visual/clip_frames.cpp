/*
 * Supplies the frames of a clip in one of two ways. Existing frames are listed from a folder,
 * their times read from the file names, and a coverage record decides whether they are complete
 * enough. Otherwise ffmpeg grabs frames at times spread evenly over the clip's span, and these are
 * converted to the same path and millisecond form.
 */
#include "visual/clip_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "kare/frames.h"
#include "makine/models.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::visual {
namespace fs = std::filesystem;

// Unknown and zero differ: no duration gives 6.0, while a duration of 0 ms is raised to 0.3.
double visual_span_seconds(std::optional<std::int64_t> duration_ms) {
  if (!duration_ms) return 6.0;
  return std::max(static_cast<double>(*duration_ms) / 1000.0, 0.3);
}

// An error in the middle of the listing ends it with the files found so far.
std::vector<fs::path> model_frame_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so a link to a plain file would pass without the separate
    // is_symlink test.
    std::error_code type_ec;
    // A link is not a frame of ours: only plain files count.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (it->path().extension() == ".jpg") files.push_back(it->path());
  }
  return files;
}

// "07-0000001500.jpg" loses its extension, then everything after the first dash, "0000001500", is
// parsed to 1500.
std::optional<std::int64_t> model_frame_time(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  const std::string_view stem =
      dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(0, dot);
  const auto dash = stem.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = stem.substr(dash + 1);
  // from_chars does not accept a plus sign, so one is skipped by hand; a digit must follow, which
  // keeps "+-5" out.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  }
  std::int64_t ms = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // The whole rest must be a number: "07-1500x" and values too large for 64 bits give none.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ms;
}

std::vector<ModelFrame> listed_model_frames(const fs::path& folder) {
  auto files = model_frame_files(folder);
  // Names compare as text, so "10-…" comes before "2-…"; numeric order needs zero-padded numbers.
  std::ranges::sort(files, [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  std::vector<ModelFrame> frames;
  for (const auto& file : files)
    if (auto ms = model_frame_time(file)) frames.push_back({file, *ms});
  return frames;
}

FfmpegFrameTimes ffmpeg_frame_times(bool duration_known, std::int64_t duration_ms) {
  const double span =
      visual_span_seconds(duration_known ? std::optional(duration_ms) : std::nullopt);
  // 6 s gives 4 frames, 9 s gives 6, and 30 s would give 20 but is held at 16.
  const auto n = static_cast<std::size_t>(std::clamp(std::round(span / 1.5), 4.0, 16.0));
  FfmpegFrameTimes times{{}, n};
  // The half step keeps the times off both ends: 6 s with 4 frames gives 0.75, 2.25, 3.75 and
  // 5.25.
  for (std::size_t i = 0; i < n; ++i)
    times.seconds.push_back(span * (static_cast<double>(i) + 0.5) / n);
  return times;
}

namespace {

// True once `taranamayan` reaches half of `taranan`: 5 of 10 is enough, 4 is not. With `taranan` 0
// a single one suffices.
bool mostly_unscanned(const yogun::ModelKapsami& k) {
  return k.taranamayan > 0 && 2 * k.taranamayan >= std::max<std::uint64_t>(k.taranan, 1);
}

}  // namespace

bool coverage_usable(const std::optional<yogun::ModelKapsami>& coverage) {
  if (!coverage) return false;
  const auto& k = *coverage;
  if (k.surum < 2 || mostly_unscanned(k)) return false;
  // Measured against the larger of `istenen` and `yazilan`: with 7, a `hatali` of 3 passes (6 < 7)
  // and 4 does not (8 >= 7).
  if (k.hatali > 0 && 2 * k.hatali >= std::max({k.istenen, k.yazilan, std::uint64_t{1}}))
    return false;
  return k.yazilan > 0;
}

std::optional<std::size_t> expected_model_frames(const std::optional<yogun::ModelKapsami>& coverage,
                                                 std::size_t listed) {
  if (!coverage) return listed;
  const auto& k = *coverage;
  // Below `surum` 2, `benzer` is taken off `istenen`; the comparison stops the unsigned
  // subtraction from wrapping. For example, `istenen` 12, `benzer` 5 and `yazilan` 6 give e = 7
  // and m = 7.
  const std::uint64_t e =
      k.surum >= 2 ? k.istenen : (k.istenen > k.benzer ? k.istenen - k.benzer : 0);
  const std::uint64_t m = std::max(e, k.yazilan);
  const bool incomplete = (k.surum >= 2 && mostly_unscanned(k)) ||
                          (k.hatali > 0 && 2 * k.hatali >= std::max<std::uint64_t>(m, 1));
  if (incomplete) {
    write_log_line(kLogWarning,
                   fill_in("görüntü kareleri eksik üretilmiş ({} / {}), klip yeniden çıkarılacak",
                           k.yazilan, m));
    return std::nullopt;
  }
  // Never less than the files listed, so a count above the record raises the expectation.
  return std::max<std::size_t>(m, listed);
}

std::string visual_frame_filter() {
  return fill_in("scale={}:{}:force_original_aspect_ratio=increase,crop={}:{}", kVisualFrameSide,
                 kVisualFrameSide, kVisualFrameSide, kVisualFrameSide);
}

std::vector<std::pair<fs::path, double>> grab_visual_frames(const fs::path& clip,
                                                            const fs::path& work_folder,
                                                            bool duration_known,
                                                            std::int64_t duration_ms) {
  // Waits first, so this call starts no extraction until the wait is over.
  makine::wait_visual_model_lock();
  const auto times = ffmpeg_frame_times(duration_known, duration_ms);
  return kare::extract_frames_ffmpeg(clip, work_folder, times.seconds, visual_frame_filter(),
                                     "gorsel");
}

std::vector<ModelFrame> frames_with_ms(const std::vector<std::pair<fs::path, double>>& grabbed) {
  std::vector<ModelFrame> frames;
  frames.reserve(grabbed.size());
  // Fractions of a millisecond are cut off, not rounded: 2.2509 s becomes 2250.
  for (const auto& [path, seconds] : grabbed)
    frames.push_back({path, static_cast<std::int64_t>(std::trunc(seconds * 1000.0))});
  return frames;
}

}  // namespace corvak::visual
