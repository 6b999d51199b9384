#pragma once
// A clip's note and the undo record of a note change, for callers that hold
// the catalogue connection.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak {

// The current note of every listed id found in `files` (none when it has no note).
db::SqlResult<std::map<std::int64_t, std::optional<std::string>>> read_notes_by_ids(
    db::Connection& db, std::span<const std::int64_t> ids);

// Sets (or, with none, clears) the note of every listed file in one unit and
// refreshes their search rows.
db::SqlResult<void> set_file_note(db::Connection& db, std::span<const std::int64_t> ids,
                                  const std::optional<std::string>& note);

struct FileUndoEntry {
  std::int64_t file_id = 0;
  std::optional<std::string> onceki;
  std::optional<std::string> sonraki;
};

// One new undo group (the next group number) of kind `tur` in `eylemler`, in
// one unit; an empty list writes nothing.
db::SqlResult<void> write_file_undo_record(db::Connection& db, std::string_view tur,
                                           std::span<const FileUndoEntry> entries,
                                           std::int64_t created_at);

}  // namespace corvak
