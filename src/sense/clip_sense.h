#pragma once
// One clip's shot chips from its frame vectors: framing and space by
// per-frame votes between poles, selfie and drone by the share of frames that
// lean to the positive side, and up to two subjects from the clip's mean
// vector against the scene dictionary, relative to how the whole catalogue
// scores on each concept. Pure 32-bit float arithmetic; reads and writes nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sense/sense_axes.h"

namespace corvak::sense {

struct SenseTrace {
  std::string anahtar;
  std::optional<float> oy_payi;  // axes and detectors: share of counted frames
  std::optional<float> puan;     // subjects: dot of the clip mean and the concept
  float ort_marj = 0;            // mean per-frame margin, or a subject's lift
  bool operator==(const SenseTrace&) const = default;
};

struct ClipSenseResult {
  std::int64_t file_id = 0;
  std::vector<std::string> chips;  // in decision order
  std::vector<SenseTrace> traces;
};

struct ClipSenseInputs {
  std::int64_t file_id = 0;
  std::span<const std::vector<float>> frames;  // unit length, cache order
  const std::vector<float>* mean = nullptr;    // none: no subjects
  const ScoredSenseAxes* axes = nullptr;
  std::span<const std::vector<float>> concepts;  // one per dictionary entry
  std::span<const float> baselines;              // possibly fewer than the concepts
  std::span<const std::string> dictionary_ids;   // kimlik of each entry
};

// Nothing when the clip has no frames at all.
std::optional<ClipSenseResult> decide_clip_sense(const ClipSenseInputs& in);

}  // namespace corvak::sense
