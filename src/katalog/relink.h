#pragma once
// Relinking clips the user moved outside the application: the missing
// catalogue files are looked for among the videos of a folder the user names,
// recognised by content (or, without a content identity, by an unambiguous
// size and modification second), and their rows follow them. Nothing on disk
// is touched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "kayip_izci/lost_file_sets.h"
#include "runtime/guarded.h"

namespace corvak::katalog {

// Missing while the volume holding them is mounted, in input order; files on
// unplugged volumes, unreadable and present ones are not missing. The files
// are looked at the watched way, one call per volume: the files of a volume
// that does not answer (or has a look left waiting on it) are not missing
// either, and after `stop` the volumes not asked yet hold none.
std::vector<kayip_izci::LiveFile> missing_live_files(const std::vector<kayip_izci::LiveFile>& live,
                                                     const std::function<bool()>& stop = {});

// The videos under the folder, in walk order, as a folder scan finds them:
// links below it not followed, system and excluded folders not entered,
// hidden names and camera side files left out.
std::vector<std::string> walk_relink_folder(const std::string& folder);

struct RelinkCounts {
  std::int64_t missing = 0;
  std::int64_t relinked = 0;
  std::int64_t still_missing = 0;
  std::int64_t zaten_katalogda = 0;  // the found path belongs to another row
  bool operator==(const RelinkCounts&) const = default;
};

// After found file k+1 of `total` whose size matched a missing row: every
// tenth, and the last.
using RelinkProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The lock is held for the first reads and then per matched file only. The
// folder is walked and read the watched way (platform/volume_call.h): a
// folder whose volume does not answer fails with "makine.yanit_vermiyor"
// naming it; after `stop` the counts so far are the answer.
std::expected<RelinkCounts, std::string> relink(Guarded<db::Connection>& catalogue,
                                                const std::string& folder,
                                                const RelinkProgress& progress = {},
                                                const std::function<bool()>& stop = {});

}  // namespace corvak::katalog
