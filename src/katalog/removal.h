#pragma once
// Taking clips out of the library without touching their media: the rows,
// decisions, notes, tags and memberships stay so that one undo brings the
// clips back; their shot-list slots are emptied and the preview copies that
// no remaining clip uses are deleted.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "katalog/undo_log.h"

namespace corvak::katalog {

struct LibraryRemoval {
  Ids ids;                          // removed, in the order first asked for
  std::int64_t grup = 0;            // 0 when nothing was removed
  std::vector<std::string> copies;  // preview copies no live clip names any more (repeats kept)
};

// The catalogue side as one unit over the locked connection; deletes no file.
std::expected<LibraryRemoval, std::string> remove_from_library(db::Connection& db, const Ids& ids,
                                                               std::int64_t now);

// Deletes each copy that lies inside the proxies folder (after resolving
// links); a copy already gone is silent, any other failure or a path outside
// the folder is logged and left alone. Then logs the removal's summary line.
void delete_preview_copies(const LibraryRemoval& removal,
                           const std::filesystem::path& proxies_folder);

}  // namespace corvak::katalog
