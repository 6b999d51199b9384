#pragma once
// Damage that ffprobe reads past: a container whose duration disagrees with
// its streams, and an MP4/MOV file cut short (a box running past the end of
// the file, no moov box, or chunk data placed past the end). Such a file is
// catalogued as damaged, like one ffprobe cannot read.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvak::scan {

// More than this between the container's duration and its longest stream's.
inline constexpr double kDurationDisagreementSeconds = 1.0;

// The reason, in the log's words, or none for a sound file. `probe_output`
// is ffprobe's -show_format -show_streams JSON.
std::optional<std::string> container_damage(const std::filesystem::path& path,
                                            const nlohmann::json& probe_output);

// Only the ISO box check; none for a sound file or one of another kind.
std::optional<std::string> iso_structure_damage(const std::filesystem::path& path);

}  // namespace corvak::scan
