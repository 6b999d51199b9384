#pragma once
// Card files already taken. A card that was offloaded keeps its paths, while
// the catalogue holds the copies' paths: a file is taken when an offload's
// record and the copy's hash list show a verified copy that still has the
// file's size and time, or when a live catalogue row elsewhere is a copy with
// the file's name, size and time (copies carry their source's time) and a stat
// of that copy still shows them. A copy gone or changed makes the file new.
//
// The copies lie on targets (disks, shares) that may stop answering. Every
// look at them is made without the catalogue lock, each volume's looks
// through one bounded look (platform/bounded_look.h): a copy on a volume that
// does not answer counts as one that cannot be found, and the listing goes on.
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

// Reads the hash lists of the offloads that took these files and looks at the
// copies they list; file work only, so it runs before the catalogue lock is
// taken.
OffloadedCopies find_offloaded_copies(const std::vector<BrowseEntry>& entries,
                                      const std::vector<transfer::TakenRoot>& roots);

// The copies the catalogue holds elsewhere with the file's name, size and
// time, newest first; no look at them. The caller holds the catalogue lock.
std::vector<std::string> catalogued_copies(db::Connection& db, const ListedFile& file);

// For each file, the first of its candidate copies that still stands as the
// file, added to `taken`. Holds no lock: call it with the catalogue released.
void add_standing_copies(const std::vector<BrowseEntry>& entries, const CatalogueAnswers& known,
                         OffloadedCopies& taken);

// The deepest folder holding every copy seen so far.
void widen_copy_folder(std::optional<std::string>& folder, const std::string& copy);

}  // namespace corvak::iceaktar
