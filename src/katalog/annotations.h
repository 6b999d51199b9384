#pragma once
// A clip's note and title and its tags, each change one undo group. The three
// write primitives are shared with the companion bridge, plugins and the
// duplicate-copy checks; each opens its own savepoint.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "katalog/undo_log.h"

namespace corvak::katalog {

// Unicode white space (the White_Space property) trimmed from both ends.
std::string trim_text(std::string_view text);
// The comparison form of a tag or collection name: trimmed; "I", "İ" and "ı"
// become "i", A-Z small, every character from U+00C0 up its full lower case.
std::string fold_tag_name(std::string_view name);

// Writes the note unchanged (none clears it) and refreshes the search rows.
db::SqlResult<void> set_file_note(db::Connection& db, const Ids& ids,
                                  const std::optional<std::string>& note);
// Trims the title (blank clears it); the number of rows changed.
db::SqlResult<std::int64_t> set_file_title(db::Connection& db, const Ids& ids,
                                           std::string_view title);
// Links the trimmed tag (made when missing) by hand; an existing link keeps
// its source. A blank name does nothing.
db::SqlResult<void> add_tag_to_file(db::Connection& db, const Ids& ids, std::string_view name);

// The undo rows of tagging: one per id in request order that did not carry
// the tag before, each id once; onceki = the tag, sonraki = "1".
std::vector<FileUndoValue> tag_undo_rows(const Ids& ids, const std::set<std::int64_t>& tagged,
                                         const std::string& tag);

// The commands' edits over the locked connection: the write, its undo rows
// and the durable release, or the error's text with nothing kept.
std::expected<void, std::string> set_note(db::Connection& db, const Ids& ids, std::string_view note,
                                          std::int64_t now);
std::expected<void, std::string> set_title(db::Connection& db, const Ids& ids,
                                           std::string_view title, std::int64_t now);
std::expected<void, std::string> add_tag(db::Connection& db, const Ids& ids, std::string_view name,
                                         std::int64_t now);
std::expected<void, std::string> remove_tag(db::Connection& db, const Ids& ids,
                                            std::string_view name, std::int64_t now);

}  // namespace corvak::katalog
