#pragma once
// Recognising a file the user moved or renamed: a live row of the same size
// and time whose old path is gone from a mounted volume is moved to the new
// path before the scan writes it, so the row keeps its id and everything
// attached to it. Also repairs a stored path spelled differently (letter case)
// from what the folders list.
#include <cstdint>
#include <filesystem>

#include "db/connection_access.h"

namespace corvak::scan {

// A broken lock skips the step that needed it; nothing is reported.
void find_moved_row(const db::ConnectionAccess& access, const std::filesystem::path& path,
                    std::int64_t size, std::int64_t mtime);

}  // namespace corvak::scan
