/*
 * Locates and loads what is recorded for a clip: paths derived from its media key, the coverage
 * file, and single database rows by file id. Coverage problems all collapse into nullopt, so a
 * missing file and a malformed one look alike. The database readers keep such cases apart: an SQL
 * failure is an error, while no row is a successful empty optional. Both go through first_row,
 * which hands over the statement already standing on its row, so columns can be read without
 * another step.
 */
#include "ocr/records.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "derived_media_key/derived_media_key.h"
#include "ocr/text_pass.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::ocr {

namespace fs = std::filesystem;

namespace {

// The first row of a one-id query, none without a row.
db::SqlResult<std::optional<db::Statement>> first_row(db::Connection& db, std::string_view sql,
                                                      std::int64_t id) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind_all(id));
  auto has_row = stmt->step();
  if (!has_row) return std::unexpected(std::move(has_row).error());
  if (!*has_row) return std::optional<db::Statement>{};
  return std::optional<db::Statement>(std::move(*stmt));
}

}  // namespace

ClipFramePaths clip_frame_paths(const fs::path& atlas_folder, const fs::path& clip) {
  const std::string key = derived_media_key::derived_media_key(clip);
  return {atlas_folder / "model" / key, atlas_folder / "yogun" / (key + ".json")};
}

std::optional<yogun::ModelKapsami> parse_model_coverage(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::nullopt;
  // The order serves three purposes: array position, index into values and argument order of
  // ModelKapsami. The first four are required, so [10, 8, 2, 0] parses with the last three left at
  // 0, while an array of three is refused.
  static constexpr const char* kKeys[] = {"istenen", "yazilan", "benzer",     "hatali",
                                          "surum",   "taranan", "taranamayan"};
  std::uint64_t values[7] = {};
  for (std::size_t i = 0; i < 7; ++i) {
    const nlohmann::json* v = nullptr;
    if (parsed->is_object()) {
      if (auto it = parsed->find(kKeys[i]); it != parsed->end()) v = &*it;
    } else if (parsed->is_array()) {
      if (i < parsed->size()) v = &(*parsed)[i];
    } else {
      return std::nullopt;
    }
    if (!v) {
      if (i < 4) return std::nullopt;
      continue;
    }
    // A negative number, a fraction or a null refuses the whole record, even in an optional
    // position.
    if (!v->is_number_unsigned()) return std::nullopt;
    values[i] = v->get<std::uint64_t>();
  }
  // Extra array elements are refused, whereas unknown object keys are ignored.
  if (parsed->is_array() && parsed->size() > 7) return std::nullopt;
  return yogun::ModelKapsami{values[0], values[1], values[2], values[3],
                             values[4], values[5], values[6]};
}

std::optional<yogun::ModelKapsami> read_model_coverage(const fs::path& folder) {
  std::ifstream in(folder / "kapsam.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_model_coverage(text.str());
}

db::SqlResult<std::optional<MsRanges>> read_partial_ocr_record(db::Connection& db,
                                                               std::int64_t file_id) {
  auto row = first_row(db, "SELECT eksik, tam, deneme, yeniden FROM yazi_cozumu WHERE file_id = ?1",
                       file_id);
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<MsRanges>{};
  auto& r = **row;
  const auto eksik = r.column_optional_text(0);
  // store_ocr_text sets deneme to 1 on a full pass and adds one on each partial pass, so a record
  // is offered at 1 and 2 and no longer at 3. A row flagged by mark_for_reread is held back too,
  // since completing its gaps would not reread the rest.
  if (!eksik || r.column_int64(1) != 0 || r.column_int64(2) > 2 || r.column_int64(3) != 0)
    return std::optional<MsRanges>{};
  return std::optional<MsRanges>(parse_missing_ranges(*eksik));
}

db::SqlResult<std::optional<VisualPassRecord>> read_visual_pass_record(db::Connection& db,
                                                                       std::int64_t file_id) {
  auto row = first_row(db,
                       "SELECT surum, yontem, istenen_kare, kodlanan_kare, benzer_kare, "
                       "hatali_kare FROM gorsel_cozumu "
                       "WHERE file_id = ?1",
                       file_id);
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<VisualPassRecord>{};
  auto& r = **row;
  // SQLite's integer getter turns NULL into 0 and converts text, so the types are checked before
  // reading; otherwise a damaged row would pass as plausible counts.
  for (int c : {0, 2, 3, 4, 5})
    if (r.column_type(c) != SQLITE_INTEGER)
      return std::unexpected(db::SqliteError::generic("gorsel_cozumu: sayı olmayan sütun"));
  if (r.column_type(1) != SQLITE_TEXT)
    return std::unexpected(db::SqliteError::generic("gorsel_cozumu: yontem metin değil"));
  return std::optional<VisualPassRecord>(VisualPassRecord{r.column_int64(0), r.column_text(1),
                                                          r.column_int64(2), r.column_int64(3),
                                                          r.column_int64(4), r.column_int64(5)});
}

}  // namespace corvak::ocr
