#pragma once
// Voice-activity mode: speech stretches of a 16 kHz mono PCM16 WAV file.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::embedder {

namespace ort {
class Session;
}

// The samples of a 16 kHz mono PCM16 WAV file as floats in [-1, 1).
std::expected<std::vector<float>, std::string> read_vad_wav(std::string_view bytes);

struct Segment {
  int64_t start_ms;
  int64_t end_ms;
  bool operator==(const Segment&) const = default;
};

// The speech segments of per-window probabilities (window k starts at k × 32 ms),
// before padding.
std::vector<Segment> speech_segments(std::span<const float> probabilities, int64_t duration_ms);

// Pads every segment by 80 ms (within the file) and merges those less than 150 ms apart.
std::vector<Segment> pad_and_merge(std::span<const Segment> kept, int64_t duration_ms);

// The share of the file covered by the segments, from 0 to 1.
float speech_density(std::span<const Segment> segments, int64_t duration_ms);

struct VadResult {
  float density = 0;
  int64_t duration_ms = 0;
  std::vector<Segment> segments;
};

// Runs the model window by window over the samples and applies the segment rules.
std::expected<VadResult, std::string> detect_speech(ort::Session& session,
                                                    std::span<const float> samples);

// The whole mode: loads the model, writes the ready line, serves stdin.
std::expected<void, std::string> run_vad_mode(const std::string& model_file);

}  // namespace corvak::embedder
