#pragma once
// The two codec questions of playback: which codecs the native player takes
// as they are, and which files the page's own player can play directly.
#include <cstdint>
#include <optional>
#include <string>

namespace corvak::yerel_oynatici {

// h264, avc1, hevc, h265, hvc1, hev1 or prores, in any letter case.
bool is_common_codec(const std::optional<std::string>& codec);

// An 8-bit H.264/HEVC file narrower than 3000 pixels, under 1 GiB and below
// 60 Mbit/s.
bool is_direct_playback_format(const std::optional<std::string>& codec,
                               const std::optional<std::string>& pixel_format,
                               std::optional<std::int64_t> width, std::optional<std::int64_t> size,
                               std::optional<std::int64_t> duration_ms);

}  // namespace corvak::yerel_oynatici
