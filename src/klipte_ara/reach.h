#pragma once
// Two questions every field of an in-clip search asks: is the clip's file
// still there, and may what was found be written to the catalogue.
#include <filesystem>

#include "klipte_ara/marks.h"

namespace corvak::klipte_ara {

// Its file-system metadata can be read.
bool clip_file_reachable(const std::filesystem::path& path);

// The catalogue is the one the search began with and no restore or reset is
// waiting for the writers to stop. The caller holds the catalogue lock.
bool may_store_in_clip_results(const InClipRequest& request);

}  // namespace corvak::klipte_ara
