#pragma once
// The two id sets of the lost-file tracker: the files it last found missing
// and those it last found unreadable. Each lives behind its own lock; readers
// take a copy and let go at once, so a listing never holds the tracker up.
#include <cstdint>
#include <set>

namespace corvak::kayip_izci {

using FileIdSet = std::set<std::int64_t>;

// Copies; a poisoned lock reads as an empty set.
FileIdSet missing_file_ids();
FileIdSet unreadable_file_ids();

// The tracker's round replaces each set whole.
void replace_missing_file_ids(FileIdSet ids);
void replace_unreadable_file_ids(FileIdSet ids);

}  // namespace corvak::kayip_izci
