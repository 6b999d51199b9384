#pragma once
// Filmstrips the list asks for when a row has none, and the frame rate of a
// preview copy for stepping through it frame by frame.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_call.h"

namespace corvak::komut::uretim {

// The strip's path, recorded in the clip's row; or the error text.
std::expected<std::string, std::string> ensure_filmstrip(const app::CommandCall& call,
                                                         std::int64_t file_id);
// One build per strip path at a time; a second request waits for the first's answer.
bool build_filmstrip_once(const std::filesystem::path& source, const std::filesystem::path& strip,
                          std::optional<std::int64_t> duration_ms,
                          const std::optional<std::string>& transfer);
bool timed_filmstrip_build(const std::filesystem::path& source, const std::filesystem::path& strip,
                           std::optional<std::int64_t> duration_ms,
                           const std::optional<std::string>& transfer);

// "a/b" with both sides non-zero numbers: a / b.
std::optional<double> frame_rate_ratio(std::string_view text);
// The first stream's avg_frame_rate, else its r_frame_rate; positive and finite only.
std::optional<double> frame_rate_from_json(std::string_view json_text);
// Null unless the path is a regular file inside the copies folder.
std::optional<double> probe_copy_frame_rate(const std::filesystem::path& copy);
std::optional<double> copy_frame_rate(const std::filesystem::path& copies_folder,
                                      const std::filesystem::path& copy);

}  // namespace corvak::komut::uretim
