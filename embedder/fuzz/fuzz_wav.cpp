// libFuzzer target: the WAV reader of voice-activity mode and the segment rules
// over whatever samples it yields (as probabilities). Never part of the CI build.
#include <cstdint>
#include <string_view>

#include "vad.h"

using namespace corvak::embedder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto samples = read_vad_wav(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!samples) return 0;
  std::vector<float> probabilities;
  for (size_t i = 0; i < samples->size(); i += 512) probabilities.push_back((*samples)[i] + 0.5f);
  const int64_t duration = int64_t(samples->size()) * 1000 / 16000;
  auto kept = speech_segments(probabilities, duration);
  auto merged = pad_and_merge(kept, duration);
  (void)speech_density(merged, duration);
  return 0;
}
