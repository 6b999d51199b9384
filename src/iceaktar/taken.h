#pragma once
// Card files already taken. A card that was offloaded keeps its paths, while
// the catalogue holds the copies' paths: a file is taken when an offload's
// record and the copy's hash list show a verified copy that still has the
// file's size and time, or when a live catalogue row elsewhere is a copy with
// the file's name, size and time (copies carry their source's time) and a stat
// of that copy still shows them. A copy gone or changed makes the file new.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "iceaktar/browse.h"
#include "transfer/taken_cards.h"

namespace corvak::db {
class Connection;
}

namespace corvak::iceaktar {

// Reads the hash lists of the offloads that took these files; file work only,
// so it runs before the catalogue lock is taken.
OffloadedCopies find_offloaded_copies(const std::vector<BrowseEntry>& entries,
                                      const std::vector<transfer::TakenRoot>& roots);

// The copy of a file that is not catalogued at its own path; caller holds the
// catalogue lock.
std::optional<std::string> taken_copy(db::Connection& db, const ListedFile& file,
                                      const OffloadedCopies& offloaded);

// The deepest folder holding every copy seen so far.
void widen_copy_folder(std::optional<std::string>& folder, const std::string& copy);

}  // namespace corvak::iceaktar
