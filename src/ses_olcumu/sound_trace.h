#pragma once
// What the application keeps about a clip's sound: levels, envelope,
// waveform, event ranges, the scene summary and the optional listening copy.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "makine/coverage.h"

namespace corvak::ses_olcumu {

// Version of the stored layout; rows of another version are measured again.
// The candidate query compares it, so both read the one constant.
inline constexpr std::int64_t kSoundTraceVersion = makine::kSoundTraceVersion;

struct SoundEvent {
  std::string tur;  // "patlama" (clipping), "sessiz" (silence), "ruzgar" (wind)
  std::uint32_t bas_ms = 0;
  std::uint32_t son_ms = 0;  // exclusive
  bool operator==(const SoundEvent&) const = default;
};

struct SoundTrace {
  std::vector<std::uint8_t> zarf;   // one byte per 40 ms
  std::vector<SoundEvent> olaylar;  // sorted by start
  std::vector<std::uint8_t> dalga;  // two bytes per point
  std::string sahne = "{}";
  double ort_db = 0;
  double tepe_db = 0;
  std::uint32_t sure_ms = 0;
  std::uint32_t dalga_ms = 0;
  std::optional<std::filesystem::path> dinleme;
};

// The stored event list: [{"tur":…,"bas_ms":…,"son_ms":…},…], "[]" when empty.
std::string olaylar_json(const std::vector<SoundEvent>& events);

// Stable sort by start, so earlier kinds stay first at an equal start.
void sort_events(std::vector<SoundEvent>& events);

}  // namespace corvak::ses_olcumu
