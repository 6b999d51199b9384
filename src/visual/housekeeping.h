#pragma once
// Leftovers of earlier runs in the data folder, cleared once when the visual
// worker starts: stale frame files in "work", model-frame folders and
// detection caches under "atlas" that no live clip's frame sheet names.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "db/sqlite.h"

namespace corvak::visual {

// The stems of the frame-sheet files of live clips.
db::SqlResult<std::set<std::string>> atlas_file_stems(db::Connection& db);

using StemReader = std::function<std::expected<std::set<std::string>, std::string>()>;

// Removes what is old enough and answers how many entries went; logs the
// count when there were any. Links are removed as links and never followed,
// so a planted link cannot empty the folder it points to.
std::size_t clear_visual_leftovers(const std::filesystem::path& data_folder,
                                   const StemReader& stems,
                                   std::chrono::system_clock::time_point now);

}  // namespace corvak::visual
