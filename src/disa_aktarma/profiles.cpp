/*
 * Lists, saves and deletes rows of export_profiles on a connection the caller passes in. Folder
 * tokens travel as one comma-joined text, both into the table and out to the listing.
 */
#include "disa_aktarma/profiles.h"

#include "db/file_upsert.h"

namespace corvak::disa_aktarma {

db::SqlResult<nlohmann::ordered_json> list_profiles(db::Connection& db) {
  auto stmt = db.prepare(
      "SELECT id, name, folder_tokens, name_template, prefix, mode FROM export_profiles ORDER BY "
      "name "
      "COLLATE NOCASE");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has).error());
    if (!*has) break;
    // SQLite may hand back a value of another type than expected; one id that is not an integer
    // fails the whole list.
    if (stmt->column_type(0) != SQLITE_INTEGER)
      return std::unexpected(db::SqliteError::generic("Invalid column type at index 0, name id"));
    nlohmann::ordered_json row;
    row["id"] = stmt->column_int64(0);
    row["name"] = stmt->column_text(1);
    row["folder_tokens"] = stmt->column_text(2);
    row["name_template"] = stmt->column_text(3);
    row["prefix"] = stmt->column_text(4);
    row["mode"] = stmt->column_text(5);
    out.push_back(std::move(row));
  }
  return out;
}

db::SqlResult<void> save_profile(db::Connection& db, const std::string& name, const Rules& rules,
                                 std::int64_t now) {
  // Tokens a and b become the text a,b; no tokens give an empty text.
  std::string tokens;
  for (std::size_t i = 0; i < rules.folder_tokens.size(); ++i) {
    if (i) tokens += ',';
    tokens += rules.folder_tokens[i];
  }
  // created_at is missing from the update part, which is what keeps the first save time. The name
  // is trimmed before it is compared, so surrounding spaces do not make a second profile. A
  // negative time is stored as 0.
  return db.execute(
      "INSERT INTO export_profiles (name, folder_tokens, name_template, prefix, mode, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(name) DO UPDATE SET folder_tokens = "
      "excluded.folder_tokens, name_template = excluded.name_template, prefix = excluded.prefix, "
      "mode = "
      "excluded.mode",
      db::trim_unicode_white(name), tokens, rules.name_template, rules.prefix, rules.mode,
      now < 0 ? 0 : now);
}

db::SqlResult<void> delete_profile(db::Connection& db, std::int64_t id) {
  return db.execute("DELETE FROM export_profiles WHERE id = ?1", id);
}

}  // namespace corvak::disa_aktarma
