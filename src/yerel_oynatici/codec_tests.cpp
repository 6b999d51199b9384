/*
 * Answers two yes-or-no questions about a clip from its catalogued codec name, pixel format,
 * width, size and duration. Both questions lower-case the codec and look it up in the same list;
 * prores passes the first one but not the second. A missing or empty codec gets a no from both.
 */
#include "yerel_oynatici/codec_tests.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvak::yerel_oynatici {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr std::array<std::string_view, 6> kDirectCodecs = {"h264", "avc1", "hevc",
                                                           "h265", "hvc1", "hev1"};
constexpr std::array<std::string_view, 6> kDeepPixelMarks = {"p10", "p12",  "p14",
                                                             "p16", "p010", "p016"};

bool one_of(std::string_view word, const auto& list) {
  return std::ranges::find(list, word) != list.end();
}

}  // namespace

bool is_common_codec(const std::optional<std::string>& codec) {
  if (!codec || codec->empty()) return false;
  const std::string lower = lower_ascii(*codec);
  return one_of(lower, kDirectCodecs) || lower == "prores";
}

bool is_direct_playback_format(const std::optional<std::string>& codec,
                               const std::optional<std::string>& pixel_format,
                               std::optional<std::int64_t> width, std::optional<std::int64_t> size,
                               std::optional<std::int64_t> duration_ms) {
  if (!codec || !one_of(lower_ascii(*codec), kDirectCodecs)) return false;
  if (width && *width >= 3000) return false;
  const std::int64_t bytes = size.value_or(0);
  // The limit is one byte below 1 GiB, so exactly 1 GiB is refused. An unknown size counts as 0
  // and passes.
  if (bytes > 1073741823) return false;
  if (!pixel_format) return false;
  for (std::string_view mark : kDeepPixelMarks)
    if (pixel_format->find(mark) != std::string::npos) return false;
  // Under 1 GiB the product stays far inside 64 bits.
  const std::int64_t d = std::max<std::int64_t>(duration_ms.value_or(1000), 1000);
  // Bytes times 8000 over milliseconds gives bits per second: 75000000 bytes in 10000 ms make
  // 60000000, which is refused.
  return bytes * 8000 / d < 60000000;
}

}  // namespace corvak::yerel_oynatici
