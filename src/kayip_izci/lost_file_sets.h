#pragma once
// The two id sets of the lost-file tracker: the files last found missing and
// those last found unreadable, shared with the file-state command so both
// report only changes. Each lives behind its own lock, held for one insert,
// removal or copy; the two are never locked together.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvak::db {
class Connection;
}

namespace corvak::kayip_izci {

using FileIdSet = std::set<std::int64_t>;

enum class TrackedSet { Missing, Unreachable };

// Copies; a poisoned lock reads as an empty set.
FileIdSet missing_file_ids();
FileIdSet unreadable_file_ids();

// Replaces a set whole (tests, and a fresh start of the sets).
void replace_missing_file_ids(FileIdSet ids);
void replace_unreadable_file_ids(FileIdSet ids);

// Records the id (flag true) or removes it (false); answers whether the set
// changed. A poisoned lock answers false and leaves the set alone.
bool toggle_tracked_file_id(TrackedSet set, std::int64_t id, bool flag);

// A catalogue file's availability as the page receives it; at most one flag is set.
struct FileState {
  std::int64_t id = 0;
  bool kayip = false;         // gone although its volume is mounted
  bool cevrimdisi = false;    // gone with its volume
  bool erisilemiyor = false;  // its status cannot be read
  bool operator==(const FileState&) const = default;
};

// [{"id":42,"kayip":true,"cevrimdisi":false,"erisilemiyor":false},…] without spaces.
std::string file_states_json(const std::vector<FileState>& states);

// One live catalogue file.
struct LiveFile {
  std::int64_t id = 0;
  std::string path;
  std::int64_t size = 0;
  std::optional<std::string> content_id;
};

// Every file not removed from the library, in the order SQLite returns them.
// Rows whose id, path or size do not read as their type are skipped; a
// stepping error ends the list with what was read. The caller holds the lock.
std::expected<std::vector<LiveFile>, std::string> load_live_files(db::Connection& db);

}  // namespace corvak::kayip_izci
