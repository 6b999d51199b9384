#pragma once
// Names the camera that recorded a clip ("Sony FX3", "GoPro", "Telefon") from
// its container tags, its path, a Sony sidecar beside it and its picture shape.
// The answer is the clip's camera key; an unknown camera is simply none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak::scan {

// `tags` is ffprobe's format tag object (anything else counts as no tags).
std::optional<std::string> identify_camera(const std::filesystem::path& path,
                                           const nlohmann::json* tags,
                                           std::optional<std::int64_t> width,
                                           std::optional<std::int64_t> height,
                                           std::optional<std::string_view> codec);

std::optional<std::string> normalize_camera_model(std::string_view text);
// Plain substring match of the lower-cased text against the brand patterns.
std::optional<std::string> camera_from_text_patterns(std::string_view text);
// The same patterns, matched only at word edges (for folder names).
std::optional<std::string> camera_from_folder_name(std::string_view name);

}  // namespace corvak::scan
