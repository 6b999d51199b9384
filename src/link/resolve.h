#pragma once
// The metadata sheet that goes beside an FCPXML project for an editor that
// takes clip keywords and comments from a CSV file: UTF-16 little-endian
// with a byte-order mark, one row per exported copy.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "link/klip.h"
#include "link/sozluk.h"

namespace corvak::link {

// The sheet's bytes; none when no clip gives a row.
std::optional<std::string> resolve_sheet_bytes(const LinkSelection& selection, const Sozluk& words);
// "4:05" below an hour, "1:02:03" from an hour on.
std::string sheet_time(std::int64_t ms);
std::string utf16le(std::string_view utf8);

// Failures are logged only: the export itself has succeeded by then. The
// sheet's path once it is wholly written.
std::optional<std::filesystem::path> write_resolve_sheet(const LinkSelection& selection,
                                                         const Sozluk& words,
                                                         const std::filesystem::path& folder,
                                                         const std::filesystem::path& project_file);

}  // namespace corvak::link
