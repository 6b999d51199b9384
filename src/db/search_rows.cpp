/*
 * Keeps the rows of search_fts in step with the catalogue. One query gathers the texts of each
 * file not marked deleted, stored_texts turns them into what is indexed under the current speech
 * languages, and insert_one writes them. Refresh and rebuild collect first, then delete and insert
 * inside one savepoint. The reindex compares instead and writes only the files whose texts differ.
 */
#include "db/search_rows.h"

#include <charconv>
#include <map>
#include <string_view>
#include <tuple>

#include "db/savepoint.h"
#include "db/settings.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/speech_languages.h"
#include "runtime/try.h"

namespace corvak::db {

namespace {

// Every part of core contributes its blank, empty or not, so the file name is
// always followed by seven. The capture date stays out on purpose: day words
// written in the time zone of indexing disagreed with date conditions of
// another zone.
constexpr std::string_view kCollectSql = R"sql(
SELECT f.id,
  f.file_name || ' ' || COALESCE(f.title, '') || ' ' || COALESCE(f.note, '') || ' ' ||
  COALESCE((SELECT GROUP_CONCAT(t.name, ' ') FROM file_tags ft JOIN tags t ON t.id = ft.tag_id
            WHERE ft.file_id = f.id), '') || ' ' ||
  COALESCE((SELECT GROUP_CONCAT(c.name, ' ') FROM collection_items ci
            JOIN collections c ON c.id = ci.collection_id WHERE ci.file_id = f.id), '') || ' ' ||
  COALESCE((SELECT cam.display_name FROM cameras cam WHERE cam.raw_key = f.camera_raw), '') || ' ' ||
  COALESCE((SELECT GROUP_CONCAT(m.text, ' ') FROM moments m WHERE m.file_id = f.id
            AND m.kind NOT IN ('transcript', 'ocr') AND m.text IS NOT NULL), '') || ' ' ||
  COALESCE((SELECT GROUP_CONCAT(COALESCE(cl.title, '') || ' ' || COALESCE(cl.note, ''), ' ')
            FROM clips cl WHERE cl.file_id = f.id AND cl.is_whole_file = 0
            AND (cl.title IS NOT NULL OR cl.note IS NOT NULL)), ''),
  COALESCE((SELECT GROUP_CONCAT(s.text, ' ') FROM
            (SELECT m.text FROM moments m WHERE m.file_id = f.id AND m.kind = 'transcript'
             AND m.text IS NOT NULL ORDER BY m.start_ms, m.id) s), ''),
  COALESCE((SELECT GROUP_CONCAT(m.text, ' ') FROM moments m WHERE m.file_id = f.id
            AND m.kind = 'ocr' AND m.text IS NOT NULL), ''),
  (SELECT m.model FROM moments m WHERE m.file_id = f.id AND m.kind = 'transcript'
   AND m.text IS NOT NULL ORDER BY m.id LIMIT 1)
FROM files f WHERE f.deleted_at IS NULL)sql";

// Both the inserts and the comparison in reindex_search_texts go through here. If they built their
// texts differently, unchanged files would be rewritten on every reindex.
IndexTexts stored_texts(const SearchTexts& entry, LanguageSet languages) {
  return index_texts_for_file(entry.core, entry.speech, entry.ocr,
                              entry.transcript_model
                                  ? std::optional<std::string_view>(*entry.transcript_model)
                                  : std::nullopt,
                              languages);
}

// Callers read this once per batch, so all rows of a batch are built under the same setting.
LanguageSet current_languages(Connection& db) {
  return speech_language_setting(ConnectionSettingReader(db));
}

constexpr std::string_view kInsertRow =
    "INSERT INTO search_fts (core, speech, ocr, file_id) VALUES (?1, ?2, ?3, ?4)";

// Reuses one prepared statement for many rows. The reset has to come first, because SQLite refuses
// new bindings on a statement that has been stepped and not reset.
SqlResult<void> insert_one(Statement& insert, const IndexTexts& texts, std::int64_t file_id) {
  insert.reset();
  if (auto bound = insert.bind_all(texts.core, texts.speech, texts.ocr, file_id); !bound) {
    return bound;
  }
  return insert.run();
}

}  // namespace

// Ids 3 and 8 give "3,8", ready to stand between the parentheses of IN. No ids give an empty text,
// and SQLite accepts IN () as matching nothing.
std::string id_list(std::span<const std::int64_t> ids) {
  std::string text;
  for (const std::int64_t id : ids) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

// Ids 3 and 8 give "[3,8]", no ids give "[]". The bracket alone makes the size 1, so a larger size
// means an id is already there and a comma is due. The longest 64-bit integer takes 20 characters
// with its sign, so it fits in digits and the conversion result needs no check.
std::string json_id_array(std::span<const std::int64_t> ids) {
  std::string array;
  array.reserve(ids.size() * 8 + 2);
  array.push_back('[');
  char digits[24];
  for (const std::int64_t id : ids) {
    if (array.size() > 1) array.push_back(',');
    const auto end = std::to_chars(std::begin(digits), std::end(digits), id).ptr;
    array.append(digits, end);
  }
  array.push_back(']');
  return array;
}

// No list means all files not marked deleted; an empty list means none. Ids that are unknown or
// marked deleted give no entry, so the result can be shorter than the list.
SqlResult<std::vector<SearchTexts>> collect_search_texts(
    Connection& db, std::optional<std::span<const std::int64_t>> ids) {
  std::string sql(kCollectSql);
  // Works only while kCollectSql ends inside its WHERE clause.
  if (ids) sql += " AND f.id IN (" + id_list(*ids) + ")";
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::vector<SearchTexts> entries;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return entries;
    entries.push_back(SearchTexts{stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2),
                                  stmt->column_text(3), stmt->column_optional_text(4)});
  }
}

// Only adds: the caller removes a file's earlier rows first, or the file ends up with two. It
// opens no savepoint either, so after a failure the rows already inserted stay until the caller
// rolls back.
SqlResult<void> insert_search_row(Connection& db, std::span<const SearchTexts> entries) {
  const LanguageSet languages = current_languages(db);
  auto insert = db.prepare(kInsertRow);
  if (!insert) return std::unexpected(std::move(insert).error());
  for (const SearchTexts& entry : entries) {
    if (auto done = insert_one(*insert, stored_texts(entry, languages), entry.file_id); !done) {
      return done;
    }
  }
  return {};
}

namespace {
// Deletes with the given statement and inserts the entries, as one unit.
SqlResult<std::int64_t> replace_rows(Connection& db, const std::string& delete_sql,
                                     const std::vector<SearchTexts>& entries) {
  CORVAK_TRY(open_savepoint(db));
  auto written = db.exec(delete_sql);
  // Runs after the delete, which would otherwise take the new rows too.
  if (written) written = insert_search_row(db, entries);
  if (!written) {
    rollback_savepoint(db);
    return std::unexpected(written.error());
  }
  CORVAK_TRY(release_savepoint(db));
  // Counts the rows inserted, not those deleted. Refreshing 3 and 8 when 8 is marked deleted
  // removes both rows and returns 1.
  return static_cast<std::int64_t>(entries.size());
}
}  // namespace

SqlResult<std::int64_t> refresh_search_rows(Connection& db, std::span<const std::int64_t> ids) {
  if (ids.empty()) return 0;
  auto entries = collect_search_texts(db, ids);
  if (!entries) return std::unexpected(std::move(entries).error());
  // Deletes by the ids asked for, not by the entries found, so a file that has since been marked
  // deleted loses its row.
  return replace_rows(db, "DELETE FROM search_fts WHERE file_id IN (" + id_list(ids) + ")",
                      *entries);
}

SqlResult<std::int64_t> rebuild_search_index(Connection& db) {
  auto entries = collect_search_texts(db);
  if (!entries) return std::unexpected(std::move(entries).error());
  return replace_rows(db, "DELETE FROM search_fts", *entries);
}

// Returns how many files changed, a replaced one counting once. Say rows are stored for files 1, 2
// and 3, and the catalogue has 1 unchanged, 2 with a new note, and 4. File 1 is skipped, 2 is
// replaced, 4 is inserted and 3 is deleted, which gives 3.
SqlResult<std::int64_t> reindex_search_texts(Connection& db) {
  auto entries = collect_search_texts(db);
  if (!entries) return std::unexpected(std::move(entries).error());
  std::map<std::int64_t, std::tuple<std::string, std::string, std::string>> stored;
  {
    auto rows = db.prepare("SELECT file_id, core, speech, ocr FROM search_fts");
    if (!rows) return std::unexpected(std::move(rows).error());
    for (;;) {
      auto row = rows->step();
      if (!row) return std::unexpected(std::move(row).error());
      if (!*row) break;
      // The row read last wins when a file has several.
      stored[rows->column_int64(0)] = {rows->column_text(1), rows->column_text(2),
                                       rows->column_text(3)};
    }
  }
  const LanguageSet languages = current_languages(db);
  CORVAK_TRY(open_savepoint(db));
  auto remove = db.prepare("DELETE FROM search_fts WHERE file_id = ?1");
  auto insert = db.prepare(kInsertRow);
  if (!remove || !insert) {
    rollback_savepoint(db);
    return std::unexpected(!remove ? remove.error() : insert.error());
  }
  std::int64_t changed = 0;
  auto delete_rows = [&](std::int64_t file_id) -> SqlResult<void> {
    remove->reset();
    if (auto bound = remove->bind(1, file_id); !bound) return bound;
    return remove->run();
  };
  SqlResult<void> outcome;
  for (const SearchTexts& entry : *entries) {
    const IndexTexts texts = stored_texts(entry, languages);
    // Takes the file out of the map, so that what remains after the loop is exactly the rows with
    // no current file.
    const auto old = stored.extract(entry.file_id);
    // Compares the converted texts, so a language setting that alters them counts as a change even
    // when the catalogue texts are the same.
    if (old && old.mapped() == std::tuple(texts.core, texts.speech, texts.ocr)) continue;
    if (old) outcome = delete_rows(entry.file_id);
    if (outcome) outcome = insert_one(*insert, texts, entry.file_id);
    if (!outcome) break;
    ++changed;
  }
  // A failure in the loop above leaves outcome false and skips this one, so the first error is the
  // one returned.
  for (auto it = stored.begin(); outcome && it != stored.end(); ++it) {
    outcome = delete_rows(it->first);  // a file that is gone or removed
    if (outcome) ++changed;
  }
  if (!outcome) {
    rollback_savepoint(db);
    return std::unexpected(outcome.error());
  }
  CORVAK_TRY(release_savepoint(db));
  return changed;
}

}  // namespace corvak::db
