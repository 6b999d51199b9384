#pragma once
// What the catalogue view needs of the file system: which shown clips are
// missing, offline or unreadable, and how many live files are missing from
// mounted volumes. Both keep the lost-file tracker's id sets current.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "kayip_izci/lost_file_sets.h"
#include "runtime/guarded.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::katalog {

inline constexpr std::size_t kMostFileStateIds = 500;

// The live clips among the first 500 ids, in the catalogue's row order. The
// lock is held for the query only. Each volume's files are looked at in one
// watched call (platform/volume_call.h), the volumes at once, so that cards
// that hang together keep the answer one stall limit: the files of a volume that does not
// answer, or has a call still stuck, are unreadable (`erisilemiyor`). Those,
// and a file offline with its volume, keep whatever the tracked sets held
// for them.
std::expected<std::vector<kayip_izci::FileState>, std::string> file_states_of(
    Guarded<db::Connection>& catalogue, std::span<const std::int64_t> ids);

// Rebuilds the missing set from scratch and answers its size. The live
// files are read beside the catalogue lock (app/read_beside.h).
std::expected<std::int64_t, std::string> count_missing_files(app::AppState& state);

}  // namespace corvak::katalog
