/*
 * Lists, saves and deletes rows of saved_searches on the caller's connection, passing on the
 * database's own message when a statement fails. A name identifies one row, so saving doubles as
 * editing.
 */
#include "search/kayitli.h"

#include "dil_kaydi/unicode.h"
#include "runtime/error_text.h"

namespace corvak::search {

std::expected<std::vector<SavedSearch>, std::string> list_saved_searches(db::Connection& db) {
  auto stmt = db.prepare("SELECT id, name, query FROM saved_searches ORDER BY name");
  if (!stmt) return std::unexpected(stmt.error().message);
  std::vector<SavedSearch> list;
  // step gives an error, false after the last row, or true with a row to read. An error partway
  // discards the rows gathered so far.
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().message);
    if (!*more) return list;
    list.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2)});
  }
}

std::expected<std::int64_t, std::string> save_search(db::Connection& db, std::string_view name,
                                                     std::string_view query,
                                                     std::int64_t created_at) {
  // Trimming first makes " Beach " and "Beach" the same saved search, and a name of blanks alone
  // counts as empty.
  const std::string_view trimmed_name = dil_kaydi::unicode::trim_white(name);
  const std::string_view trimmed_query = dil_kaydi::unicode::trim_white(query);
  if (trimmed_name.empty() || trimmed_query.empty())
    return std::unexpected(error_key_message("error.backend.search_name_required"));
  // ON CONFLICT(name) needs a unique constraint or index on name; without one SQLite refuses the
  // statement.
  auto saved = db.execute(
      "INSERT INTO saved_searches (name, query, created_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(name) DO UPDATE SET query = excluded.query",
      trimmed_name, trimmed_query, created_at);
  if (!saved) return std::unexpected(saved.error().message);
  // After the update branch of an upsert last_insert_rowid still names an
  // earlier insert: the id is read back by name.
  auto id = db.query_int64("SELECT id FROM saved_searches WHERE name = ?1", trimmed_name);
  if (!id) return std::unexpected(id.error().message);
  return *id;
}

std::expected<void, std::string> delete_saved_search(db::Connection& db, std::int64_t id) {
  // An id that matches no row is no error: nothing is deleted and the call succeeds.
  auto done = db.execute("DELETE FROM saved_searches WHERE id = ?1", id);
  if (!done) return std::unexpected(done.error().message);
  return {};
}

}  // namespace corvak::search
