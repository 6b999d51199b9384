#pragma once
// The raw segments of one transcription as the catalogue keeps them in
// `ham_desifre`: compact JSON with fixed key order, and the one reader every
// consumer uses (objects or arrays of their values; a repeated key, a
// missing one or a wrong type is refused with a text naming it).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::transcribe {

inline constexpr std::string_view kWordTimesDtw = "dtw";
inline constexpr std::string_view kWordTimesTokenOffset = "token_offset";

struct Kelime {
  std::string metin;
  std::int64_t baslangic = 0;
  std::int64_t bitis = 0;
  double olasilik = 0;
  std::string kaynak;  // "dtw" or "token_offset"
  bool operator==(const Kelime&) const = default;
};

struct HamBolut {
  std::string metin;
  std::int64_t baslangic = 0;
  std::int64_t bitis = 0;
  std::vector<Kelime> kelimeler;
  bool operator==(const HamBolut&) const = default;
};

// "[]" for none; no blanks between tokens.
std::string raw_segments_json(const std::vector<HamBolut>& segments);
std::expected<std::vector<HamBolut>, std::string> read_raw_segments(std::string_view json);

}  // namespace corvak::transcribe
