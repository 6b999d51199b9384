#pragma once
// Reading one clip's screen text: the text pass says where text stands, one
// sharp frame per stretch of steady text is read ("iki_asama"), or a few
// evenly spaced frames when it cannot tell ("yedek"); replies fold into
// time-coded moments and the ranges that could not be read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/records.h"
#include "ocr/text_pass.h"

namespace corvak::ocr {

struct OcrMoment {
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> end_ms;
  std::string text;
};

struct ClipTextResult {
  std::optional<std::int64_t> rev;
  std::vector<std::string> languages;
  std::optional<std::string> os;
  bool auto_detected = false;
  std::vector<OcrMoment> moments;
  MsRanges missing;
  std::string method;  // "iki_asama" or "yedek"
  std::uint64_t istenen_kare = 0, okunan_kare = 0, benzer_kare = 0, eksik_kare = 0;
};

std::optional<ClipTextResult> read_clip_text(const std::filesystem::path& video,
                                             const std::filesystem::path& work_folder,
                                             std::optional<std::int64_t> duration_ms,
                                             const std::optional<MsRanges>& missing,
                                             const yogun::StopTest& stop,
                                             const std::optional<ClipSources>& sources);

// The comparison key of a text: words joined by single blanks, lower case,
// no combining dot above (so "İ" and "i" agree).
std::string normalize_ocr_text(std::string_view text);

// The pieces, for tests.
enum class ProbeKind { Scene, Sample };
struct ReadProbe {
  ProbeKind kind = ProbeKind::Sample;
  double start = 0, end = 0;  // seconds; scene probes only
  double t = 0;
};
std::vector<double> sample_times(std::optional<std::int64_t> duration_ms,
                                 const std::optional<yogun::TimeRanges>& missing_s, double span);
// Scene probes of the text frames and the sample probes outside every scene;
// adds the frames a representative stands for to `benzer_kare`.
std::vector<ReadProbe> scene_probes(std::vector<yogun::TextBoxFrame> frames,
                                    const std::vector<double>& samples, std::uint64_t& benzer_kare);
// Clamped to [0, span], sorted, touching ranges merged, in milliseconds.
MsRanges merge_missing_ranges(std::vector<std::pair<double, double>> ranges, double span);
struct TextEntry {
  ReadProbe probe;
  std::string text;
};
std::vector<OcrMoment> fold_moments(std::vector<TextEntry> entries);

}  // namespace corvak::ocr
