/*
 * Edits the notes, titles and tags of files and records each edit for undo. set_note, set_title,
 * add_tag and remove_tag do their work inside durable_edit: they read the old state, make the
 * change and write the undo record, in that order, because the old values are gone after the
 * change. set_file_note, set_file_title and add_tag_to_file make the change alone, without an undo
 * record. Whichever way a value changes, the search rows of the files are refreshed after it.
 */
#include "katalog/annotations.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <set>
#include <vector>

#include "db/search_rows.h"
#include "dil_kaydi/unicode.h"
#include "katalog/decisions.h"
#include "katalog/statements.h"
#include "katalog/undo_log.h"
#include "runtime/try.h"

namespace corvak::katalog {
namespace {

// The full (context-free) lower case of one character, which may be longer.
void append_full_lower(std::string& out, char32_t c) {
  // Two UTF-16 units hold any character. ICU sees it without neighbours, so a capital sigma gives
  // the same small sigma wherever it stands in the word.
  UChar source[U16_MAX_LENGTH];
  int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = u_strToLower(lower, 8, source, length, "", &status);
  // A result of exactly 8 units is accepted, as the missing terminator is just a warning. On
  // failure the character is kept unchanged rather than dropped.
  if (U_FAILURE(status) || written > 8) {
    dil_kaydi::unicode::append_utf8(out, c);
    return;
  }
  for (int32_t i = 0; i < written;) {
    UChar32 scalar;
    U16_NEXT(lower, i, written, scalar);
    dil_kaydi::unicode::append_utf8(out, static_cast<char32_t>(scalar));
  }
}

// Keeps the first place of each id: {7, 3, 7} becomes {7, 3}.
std::vector<std::int64_t> distinct_in_order(const Ids& ids) {
  std::vector<std::int64_t> out;
  std::set<std::int64_t> seen;
  for (const std::int64_t id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// Text of nothing but white space becomes no value, which is how a note or title is cleared.
std::optional<std::string> stored_form(std::string_view text) {
  std::string trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Pairs each id's old value with the shared new one. An id absent from before gets no old value,
// the same as one whose value was empty.
std::vector<FileUndoValue> value_rows(const Ids& ids, const ValueMap& before,
                                      const std::optional<std::string>& after) {
  std::vector<FileUndoValue> rows;
  rows.reserve(ids.size());
  for (const std::int64_t id : ids) {
    auto it = before.find(id);
    rows.push_back({it == before.end() ? std::nullopt : it->second, after, id});
  }
  return rows;
}

// The update of one column for each id in a nested unit, then the search rows.
db::SqlResult<std::int64_t> update_column(db::Connection& db, std::string_view sql, const Ids& ids,
                                          const std::optional<std::string>& value) {
  // The statement must take the id as ?1 and the value as ?2. The result adds up the rows changed
  // per run, so an unknown id adds 0 and an id listed twice counts twice.
  std::int64_t changed = 0;
  auto done = in_savepoint(db, [&]() -> db::SqlResult<void> {
    auto update = db.prepare(sql);
    if (!update) return std::unexpected(update.error());
    for (const std::int64_t id : ids) {
      // A statement that has run must be reset before it takes new values.
      update->reset();
      if (auto bound = update->bind_all(id, value); !bound) return bound;
      if (auto ran = update->run(); !ran) return ran;
      changed += db.changes();
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  CORVAK_TRY(db::refresh_search_rows(db, ids));
  return changed;
}

}  // namespace

std::string trim_text(std::string_view text) {
  return std::string(dil_kaydi::unicode::trim_white(text));
}

// Makes a key for comparing tag names; add_tag stores the name itself, not this key. "ISTANBUL",
// "İstanbul" and "ıstanbul" all give "istanbul".
std::string fold_tag_name(std::string_view name) {
  const std::string_view trimmed = dil_kaydi::unicode::trim_white(name);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t at = 0; at < trimmed.size();) {
    const char32_t c = dil_kaydi::unicode::next_scalar(trimmed, at);
    // Handled before the general rule, which would turn İ into i plus a combining dot and leave ı
    // as it is, so neither would match a plain i.
    if (c == U'I' || c == U'\u0130' || c == U'\u0131') {
      out.push_back('i');
    } else if (c >= U'A' && c <= U'Z') {
      out.push_back(static_cast<char>(c - U'A' + U'a'));
    } else if (c >= 0xC0) {
      append_full_lower(out, c);
    } else {
      dil_kaydi::unicode::append_utf8(out, c);
    }
  }
  return out;
}

// Writes the note as given; set_note has already trimmed it.
db::SqlResult<void> set_file_note(db::Connection& db, const Ids& ids,
                                  const std::optional<std::string>& note) {
  auto done = update_column(db, "UPDATE files SET note = ?2 WHERE id = ?1", ids, note);
  if (!done) return std::unexpected(done.error());
  return {};
}

db::SqlResult<std::int64_t> set_file_title(db::Connection& db, const Ids& ids,
                                           std::string_view title) {
  // Without ids, neither a savepoint nor a search refresh is started.
  if (ids.empty()) return 0;
  return update_column(db, "UPDATE files SET title = ?2 WHERE id = ?1", ids, stored_form(title));
}

// Links the tag to every id, creating it when needed; a blank name does nothing and counts as
// success.
db::SqlResult<void> add_tag_to_file(db::Connection& db, const Ids& ids, std::string_view name) {
  const std::string tag = trim_text(name);
  if (tag.empty()) return {};
  auto linked = in_savepoint(db, [&]() -> db::SqlResult<void> {
    if (auto made = db.execute("INSERT OR IGNORE INTO tags (name) VALUES (?1)", tag); !made)
      return made;
    // Looked up by name because the insert is skipped when the tag already exists and then yields
    // no new id.
    auto tag_id = db.query_int64("SELECT id FROM tags WHERE name = ?1", tag);
    if (!tag_id) return std::unexpected(tag_id.error());
    // A link that would be a duplicate is skipped, so an existing one keeps the source it was made
    // with.
    auto link = db.prepare(
        "INSERT OR IGNORE INTO file_tags (file_id, tag_id, source) VALUES (?1, ?2, 'manual')");
    if (!link) return std::unexpected(link.error());
    for (const std::int64_t id : ids) {
      link->reset();
      if (auto bound = link->bind_all(id, *tag_id); !bound) return bound;
      if (auto ran = link->run(); !ran) return ran;
    }
    return {};
  });
  if (!linked) return linked;
  CORVAK_TRY(db::refresh_search_rows(db, ids));
  return {};
}

// Lists just the clips that gain the tag, so undo has no reason to take it from one that had it
// before. With ids {4, 9, 4} and 9 already tagged, the result is one row for 4. The first field
// carries the tag name here, not an old value.
std::vector<FileUndoValue> tag_undo_rows(const Ids& ids, const std::set<std::int64_t>& tagged,
                                         const std::string& tag) {
  std::vector<FileUndoValue> rows;
  for (const std::int64_t id : distinct_in_order(ids))
    if (!tagged.contains(id)) rows.push_back({tag, "1", id});
  return rows;
}

std::expected<void, std::string> set_note(db::Connection& db, const Ids& ids, std::string_view note,
                                          std::int64_t now) {
  const auto value = stored_form(note);
  return durable_edit(db, [&]() -> db::SqlResult<void> {
    auto before = read_notes_by_ids(db, ids);
    if (!before) return std::unexpected(before.error());
    if (auto set = set_file_note(db, ids, value); !set) return set;
    auto written = write_file_undo_record(db, "note", value_rows(ids, *before, value), now);
    if (!written) return std::unexpected(written.error());
    return {};
  });
}

std::expected<void, std::string> set_title(db::Connection& db, const Ids& ids,
                                           std::string_view title, std::int64_t now) {
  const auto value = stored_form(title);
  return durable_edit(db, [&]() -> db::SqlResult<void> {
    auto before = read_titles_by_ids(db, ids);
    if (!before) return std::unexpected(before.error());
    // Passes the raw title, since set_file_title trims it by the same stored_form that made value;
    // the column and the undo record therefore agree.
    CORVAK_TRY(set_file_title(db, ids, title));
    auto written = write_file_undo_record(db, "title", value_rows(ids, *before, value), now);
    if (!written) return std::unexpected(written.error());
    return {};
  });
}

std::expected<void, std::string> add_tag(db::Connection& db, const Ids& ids, std::string_view name,
                                         std::int64_t now) {
  const std::string wanted = trim_text(name);
  if (wanted.empty()) return {};
  // An existing tag that folds alike is reused: NOCASE alone does not see
  // "istanbul" and "İstanbul" as one.
  std::string chosen = wanted;
  {
    auto names = db.prepare("SELECT name FROM tags");
    if (!names) return std::unexpected(names.error().message);
    const std::string folded = fold_tag_name(wanted);
    bool found = false;
    auto scanned = each_row(*names, [&](db::Statement& row) {
      // The scan runs on to the last row, so this keeps the first match from being replaced by a
      // later one.
      if (found) return;
      std::string existing = row.column_text(0);
      if (fold_tag_name(existing) == folded) {
        chosen = std::move(existing);
        found = true;
      }
    });
    if (!scanned) return std::unexpected(scanned.error().message);
  }
  return durable_edit(db, [&]() -> db::SqlResult<void> {
    // Collected before linking; afterwards every clip would seem to have held the tag and the undo
    // record would have no rows.
    std::set<std::int64_t> tagged;
    auto holds = db.prepare(
        "SELECT 1 FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = ?1 AND "
        "t.name = ?2");
    if (!holds) return std::unexpected(holds.error());
    for (const std::int64_t id : ids) {
      holds->reset();
      if (auto bound = holds->bind_all(id, chosen); !bound) return bound;
      auto row = holds->step();
      if (!row) return std::unexpected(row.error());
      if (*row) tagged.insert(id);
    }
    if (auto linked = add_tag_to_file(db, ids, chosen); !linked) return linked;
    auto written = write_file_undo_record(db, "tag", tag_undo_rows(ids, tagged, chosen), now);
    if (!written) return std::unexpected(written.error());
    return {};
  });
}

std::expected<void, std::string> remove_tag(db::Connection& db, const Ids& ids,
                                            std::string_view name, std::int64_t now) {
  const std::string tag = trim_text(name);
  if (tag.empty()) return {};
  return durable_edit(db, [&]() -> db::SqlResult<void> {
    auto source = db.prepare(
        "SELECT ft.source FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = "
        "?1 AND t.name = ?2");
    if (!source) return std::unexpected(source.error());
    std::vector<FileUndoValue> rows;
    std::vector<std::int64_t> holders;
    // Repeated ids are dropped first: nothing is deleted until this loop ends, so a second visit
    // would find the tag again and record it twice.
    for (const std::int64_t id : distinct_in_order(ids)) {
      source->reset();
      if (auto bound = source->bind_all(id, tag); !bound) return bound;
      auto row = source->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;  // the clip does not hold the tag
      // "0:" marks a removal, and the link's source follows it, as in "0:manual". It has to be
      // saved here because the delete below takes it away.
      rows.push_back({tag, "0:" + source->column_text(0), id});
      holders.push_back(id);
    }
    if (!rows.empty()) {
      auto unlinked = in_savepoint(db, [&]() -> db::SqlResult<void> {
        auto unlink = db.prepare(
            "DELETE FROM file_tags WHERE file_id = ?1 AND tag_id = (SELECT id FROM tags WHERE "
            "name = ?2)");
        if (!unlink) return std::unexpected(unlink.error());
        for (const std::int64_t id : holders) {
          unlink->reset();
          if (auto bound = unlink->bind_all(id, tag); !bound) return bound;
          if (auto ran = unlink->run(); !ran) return ran;
        }
        // Clears every tag no file uses any more, not only this one. It must follow the unlinking,
        // or the tag just removed from its last clip would still count as used.
        return db.exec("DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM file_tags)");
      });
      if (!unlinked) return unlinked;
      // Only clips that held the tag need new search rows.
      CORVAK_TRY(db::refresh_search_rows(db, holders));
    }
    auto written = write_file_undo_record(db, "tag", rows, now);
    if (!written) return std::unexpected(written.error());
    return {};
  });
}

}  // namespace corvak::katalog
