#pragma once
// Recognises a clip recorded with a LOG curve: Sony S-Log3 from its XML
// metadata (sidecar or embedded), Apple Log from a marker box in "moov".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::scan {

// "s-log3-sgamut3", "s-log3", "apple-log" or none; `camera_raw` is the clip's camera key.
std::optional<std::string> detect_log_profile(const std::filesystem::path& clip,
                                              std::optional<std::string_view> camera_raw);

}  // namespace corvak::scan
