#pragma once
// Files the link writes into a folder that has an ASC MHL history are
// recorded in it, so the folder still verifies with every ASC MHL tool and a
// receiver knows the project was made there.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvak::link {

// The folder whose "ascmhl" history covers `folder`: the folder itself or
// the nearest one above it with a real (not linked) "ascmhl" folder.
std::optional<std::filesystem::path> history_root_of(const std::filesystem::path& folder);

// A new generation of the history covering `folder` with the written files,
// hashed where they lie (process "in-place"); none when no history covers
// the folder or nothing was written. Failures are logged and returned.
std::optional<std::string> record_written_files(const std::filesystem::path& folder,
                                                const std::vector<std::filesystem::path>& files,
                                                std::uint64_t now);

}  // namespace corvak::link
