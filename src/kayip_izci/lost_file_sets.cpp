/*
 * Holds the memory of which files were last found missing or unreadable. Readers get copies, so no
 * reference into a set outlives its lock, and a toggle tells whether the id really entered or
 * left, which lets a caller report changes only. Apart from the sets, the code writes file states
 * as JSON and loads the live catalogue rows.
 */
#include "kayip_izci/lost_file_sets.h"

#include <utility>

#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak::kayip_izci {
namespace {

// A function-local static is built once, on first use, even when threads race for it.
Guarded<FileIdSet>& missing_set() {
  static Guarded<FileIdSet> set;
  return set;
}

Guarded<FileIdSet>& unreadable_set() {
  static Guarded<FileIdSet> set;
  return set;
}

FileIdSet copy_of(Guarded<FileIdSet>& set) {
  auto held = set.lock();
  if (!held) return {};
  return **held;
}

void replace(Guarded<FileIdSet>& set, FileIdSet ids) {
  if (auto held = set.lock()) **held = std::move(ids);
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

FileIdSet missing_file_ids() { return copy_of(missing_set()); }
FileIdSet unreadable_file_ids() { return copy_of(unreadable_set()); }
void replace_missing_file_ids(FileIdSet ids) { replace(missing_set(), std::move(ids)); }
void replace_unreadable_file_ids(FileIdSet ids) { replace(unreadable_set(), std::move(ids)); }

bool toggle_tracked_file_id(TrackedSet which, std::int64_t id, bool flag) {
  auto held = (which == TrackedSet::Missing ? missing_set() : unreadable_set()).lock();
  if (!held) return false;
  // True only for a new id: flagging 42 twice answers true, then false.
  if (flag) return (**held).insert(id).second;
  return (**held).erase(id) > 0;
}

std::string file_states_json(const std::vector<FileState>& states) {
  std::string out = "[";
  for (const FileState& s : states) {
    // Before the first object only the bracket is there, so that object gets no comma.
    if (out.size() > 1) out += ',';
    out += "{\"id\":" + std::to_string(s.id) + ",\"kayip\":" + flag(s.kayip) +
           ",\"cevrimdisi\":" + flag(s.cevrimdisi) + ",\"erisilemiyor\":" + flag(s.erisilemiyor) +
           "}";
  }
  return out + "]";
}

std::expected<std::vector<LiveFile>, std::string> load_live_files(db::Connection& db) {
  auto statement =
      db.prepare("SELECT id, path, size, content_id FROM files WHERE deleted_at IS NULL");
  if (!statement) return std::unexpected(statement.error().message);
  std::vector<LiveFile> files;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    // SQLite can store another type than the column declares and converts it on reading, so the
    // stored type is asked first. content_id may be NULL and is not tested.
    if (statement->column_type(0) != SQLITE_INTEGER || statement->column_type(1) != SQLITE_TEXT ||
        statement->column_type(2) != SQLITE_INTEGER)
      continue;
    files.push_back({statement->column_int64(0), statement->column_text(1),
                     statement->column_int64(2), statement->column_optional_text(3)});
  }
  return files;
}

}  // namespace corvak::kayip_izci
