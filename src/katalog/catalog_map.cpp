/*
 * Turns the live rows of files into a sorted JSON list of points, and skips that read when the
 * caller's key still matches. A mark of the live connection, row counts and highest ids make up
 * the key; only when it differs is the sorted statement built and stepped. The statement and
 * read_catalog_point agree on column positions, so the two have to change together.
 */
#include "katalog/catalog_map.h"

#include <cstdio>

#include "makine/coverage.h"
#include "search/listing.h"

namespace corvak::katalog {
namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string connection_identity(const db::Connection& db) {
  char text[2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(db.handle())));
  return text;
}

// With identity 7f10, 12 changes, version 3, 40 files up to id 45, decisions up to id 88, sort
// "tags" and dir "DESC" the key is 7f10:12:3:40:45:88:tags:desc. Only the direction is lowered; a
// sort name in other letter case gives another key.
db::SqlResult<std::string> change_key(db::Connection& db, const CatalogMapMark& mark,
                                      const std::string& sort, const std::string& dir) {
  auto stmt = db.prepare(
      "SELECT (SELECT COUNT(*) FROM files),"
      "(SELECT COALESCE(MAX(id), 0) FROM files),"
      "(SELECT COALESCE(MAX(id), 0) FROM decisions)");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::SqliteError::generic("Query returned no rows"));
  return mark.identity + ":" + std::to_string(mark.changes) + ":" + std::to_string(mark.version) +
         ":" + std::to_string(stmt->column_int64(0)) + ":" + std::to_string(stmt->column_int64(1)) +
         ":" + std::to_string(stmt->column_int64(2)) + ":" + sort + ":" + lower_ascii(dir);
}

std::string map_statement(const std::string& sort, const std::string& dir) {
  const std::string c = search::sort_column(sort);
  const std::string d = search::is_ascending(dir) ? "ASC" : "DESC";
  // The CASE sorts ahead of the value and ignores the direction, so rows without a value come last
  // both ascending and descending. The id settles ties, which keeps the order the same from one
  // read to the next.
  const std::string order =
      search::sorts_missing_last(sort)
          ? "CASE WHEN " + c + " IS NULL THEN 1 ELSE 0 END, " + c + " " + d + ", id " + d
          : c + " " + d + ", id " + d;
  // These columns exist only for their own sort and follow the fixed ones, so the positions
  // read_catalog_point uses never move.
  std::string extra;
  if (sort == "tags")
    extra =
        ",(SELECT GROUP_CONCAT(t.name, ',') FROM file_tags ft\n"
        "JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = f.id) AS tags";
  else if (sort == "camera")
    extra = ",(SELECT c.display_name FROM cameras c WHERE c.raw_key = f.camera_raw) AS camera";
  // The newest decision wins by highest id, and if its value is NULL the state is NULL too.
  // Without moments, an audio_db of -40 still sets cozuldu while -20 does not; the IS NOT NULL
  // test makes a missing level 0 rather than NULL, which read_catalog_point would refuse.
  return "SELECT * FROM (\n"
         "SELECT f.id AS id,\n"
         "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY "
         "d.id DESC LIMIT 1) AS state,\n"
         "(SELECT COUNT(*) FROM collection_items ci WHERE ci.file_id = f.id) AS in_col,\n"
         "(EXISTS (SELECT 1 FROM moments m WHERE m.file_id = f.id)\n"
         "OR (f.audio_db IS NOT NULL AND f.audio_db <= -32.0)) AS cozuldu,\n"
         "EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = f.id) AS teslim,\n"
         "(f.atlas_path IS NOT NULL) AS onizleme,\n"
         "EXISTS (SELECT 1 FROM moments mg WHERE mg.file_id = f.id AND mg.kind = 'visual') AS "
         "goruntu,\n"
         "EXISTS (SELECT 1 FROM moments mk WHERE mk.file_id = f.id AND mk.kind = 'transcript') AS "
         "konusma,\n"
         "EXISTS (SELECT 1 FROM moments my WHERE my.file_id = f.id AND my.kind = 'ocr') AS yazi,\n"
         "f.file_name AS file_name, f.size AS size, f.duration_ms AS duration_ms,\n"
         "f.width AS width, f.height AS height, f.codec AS codec,\n"
         "(SELECT CAST(d.value AS INTEGER) FROM decisions d WHERE d.file_id = f.id AND d.kind = "
         "'rating' ORDER BY d.id DESC LIMIT 1) AS rating,\n"
         "COALESCE(f.captured_at, f.mtime) AS shot_at,\n"
         "f.fps AS fps, f.path AS path, f.created_at AS created_at" +
         extra +
         "\nFROM files f\n"
         "WHERE f.deleted_at IS NULL\n"
         ")\n"
         "ORDER BY " +
         order;
}

nlohmann::ordered_json point_json(const CatalogPoint& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["state"] = p.state ? nlohmann::ordered_json(*p.state) : nlohmann::ordered_json(nullptr);
  j["in_col"] = p.in_col;
  j["cozuldu"] = p.cozuldu;
  j["teslim"] = p.teslim;
  j["onizleme"] = p.onizleme;
  j["goruntu"] = p.goruntu;
  j["konusma"] = p.konusma;
  j["yazi"] = p.yazi;
  return j;
}

db::SqliteError wrong_type(const db::Statement& row, int column) {
  return db::SqliteError{
      SQLITE_MISMATCH, SQLITE_MISMATCH,
      "column " + std::to_string(column) + " (" + row.column_name(column) + "): unexpected type"};
}

}  // namespace

db::SqlResult<CatalogPoint> read_catalog_point(const db::Statement& row) {
  CatalogPoint p;
  // Types are checked before any value is read because SQLite converts silently: text that is no
  // number would come back as 0.
  for (int c : {0, 2, 3, 4, 5, 6, 7, 8})
    if (row.column_type(c) != SQLITE_INTEGER) return std::unexpected(wrong_type(row, c));
  const int state_type = row.column_type(1);
  if (state_type != SQLITE_NULL && state_type != SQLITE_TEXT)
    return std::unexpected(wrong_type(row, 1));
  p.id = row.column_int64(0);
  p.state = row.column_optional_text(1);
  p.in_col = row.column_int64(2);
  p.cozuldu = row.column_int64(3) != 0;
  p.teslim = row.column_int64(4) != 0;
  p.onizleme = row.column_int64(5) != 0;
  p.goruntu = row.column_int64(6) != 0;
  p.konusma = row.column_int64(7) != 0;
  p.yazi = row.column_int64(8) != 0;
  return p;
}

db::SqlResult<CatalogMapMark> catalog_map_mark(db::Connection& live) {
  // data_version moves only when another connection commits, so the change count has to cover this
  // connection's own writes. Neither number can be compared across connections, hence the identity
  // beside them.
  auto version = live.query_int64("PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  return CatalogMapMark{connection_identity(live), makine::catalogue_change_count(live), *version};
}

std::expected<nlohmann::ordered_json, std::string> build_catalog_map(
    db::Connection& db, const std::string& sort, const std::string& dir,
    const std::optional<std::string>& previous_key) {
  auto mark = catalog_map_mark(db);
  if (!mark) return std::unexpected(mark.error().message);
  return build_catalog_map(db, *mark, sort, dir, previous_key);
}

std::expected<nlohmann::ordered_json, std::string> build_catalog_map(
    db::Connection& db, const CatalogMapMark& mark, const std::string& sort, const std::string& dir,
    const std::optional<std::string>& previous_key) {
  auto key = change_key(db, mark, sort, dir);
  if (!key) return std::unexpected(key.error().message);
  nlohmann::ordered_json out;
  out["anahtar"] = *key;
  out["degismedi"] = previous_key && *previous_key == *key;
  out["noktalar"] = nlohmann::ordered_json::array();
  // An unchanged answer carries an empty point list, so the caller must look at degismedi before
  // taking it as an empty catalogue.
  if (out["degismedi"].get<bool>()) return out;
  auto stmt = db.prepare(map_statement(sort, dir));
  if (!stmt) return std::unexpected(stmt.error().message);
  // SQLite reads an unbound parameter as NULL, which would quietly change the rows or their order
  // instead of failing.
  if (sqlite3_bind_parameter_count(stmt->handle()) != 0)
    return std::unexpected(std::string("catalogue map statement has bound parameters"));
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().message);
    if (!*more) break;
    auto point = read_catalog_point(*stmt);
    if (!point) return std::unexpected(point.error().message);
    out["noktalar"].push_back(point_json(*point));
  }
  return out;
}

}  // namespace corvak::katalog
