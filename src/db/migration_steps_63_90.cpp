// Layout steps 63 to 90. From here on a step that adds a column first asks
// whether the table already has it, so catalogues that took a column early
// (from a build between two versions) pass through unharmed.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/migration.h"
#include "db/migration_steps.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::db::migration_steps_detail {

namespace {

bool is_plain_identifier(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The only column types the steps add.
bool is_allowed_column_type(std::string_view type) {
  constexpr std::string_view kTypes[] = {"INTEGER", "REAL", "TEXT", "BLOB",
                                         "INTEGER NOT NULL DEFAULT 0"};
  for (std::string_view allowed : kTypes) {
    if (type == allowed) return true;
  }
  return false;
}

}  // namespace

SqlResult<void> add_column_if_missing(Connection& db, std::string_view table, std::string_view name,
                                      std::string_view type) {
  // The words become SQL text: only names and types of the steps pass.
  if (!is_plain_identifier(table) || !is_plain_identifier(name) || !is_allowed_column_type(type)) {
    return std::unexpected(SqliteError::generic(
        "izin verilmeyen sütun tanımı: " + std::string(table) + "." + std::string(name)));
  }
  auto present = table_has_column(db, table, name);
  if (!present) return std::unexpected(std::move(present).error());
  if (*present) return {};
  std::string sql = "ALTER TABLE ";
  sql += table;
  sql += " ADD COLUMN ";
  sql += name;
  sql += ' ';
  sql += type;
  sql += ';';
  return db.exec(sql);
}

namespace {

SqlResult<void> add_files_column(Connection& db, std::string_view name, std::string_view type) {
  return add_column_if_missing(db, "files", name, type);
}

// `yer` of every file with coordinates, removed files included. All rows are
// read before the first is written.
SqlResult<void> fill_place_names(Connection& db, const MigrationServices& services) {
  if (services.places == nullptr) return {};
  struct Row {
    std::int64_t id;
    std::optional<double> lat, lon;
  };
  std::vector<Row> rows;
  {
    auto stmt =
        db.prepare("SELECT id, lat, lon FROM files WHERE lat IS NOT NULL AND lon IS NOT NULL");
    if (!stmt) return std::unexpected(std::move(stmt).error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row).error());
      if (!*row) break;
      rows.push_back({stmt->column_int64(0), stmt->column_optional_double(1),
                      stmt->column_optional_double(2)});
    }
  }
  auto update = db.prepare("UPDATE files SET yer = ?2 WHERE id = ?1");
  if (!update) return std::unexpected(std::move(update).error());
  for (const Row& row : rows) {
    const std::optional<std::string> place =
        services.places->place_for_coordinates(row.lat, row.lon);
    update->reset();
    CORVAK_TRY(update->bind_all(row.id, place));
    CORVAK_TRY(update->run());
  }
  return {};
}

SqlResult<void> step63(Connection& db, const MigrationServices&) {
  return add_files_column(db, "karanlik_oran", "REAL");
}

SqlResult<void> step64(Connection& db, const MigrationServices&) {
  return add_files_column(db, "timecode", "TEXT");
}

// Quiet clips (between -98 and -32 dB) are measured again, trace and all.
SqlResult<void> step65(Connection& db, const MigrationServices&) {
  CORVAK_TRY(ensure_audio_trace_table(db));
  return db.exec(R"sql(
DELETE FROM ses_izi WHERE file_id IN
  (SELECT id FROM files WHERE audio_db <= -32.0 AND audio_db > -98);
UPDATE files SET audio_db = NULL, audio_peak = NULL WHERE audio_db <= -32.0 AND audio_db > -98;
)sql");
}

// The preview capability of files refused for their codec is judged again.
constexpr std::string_view kStep66 = R"sql(
UPDATE files SET yetenek_onizleme = NULL, yetenek_onizleme_neden = NULL
WHERE yetenek_onizleme_neden = 'kodek_desteklenmiyor';
)sql";

SqlResult<void> step67(Connection& db, const MigrationServices&) {
  return add_files_column(db, "audio_channels", "INTEGER");
}

SqlResult<void> step68(Connection& db, const MigrationServices&) {
  CORVAK_TRY(add_column_if_missing(db, "export_items", "ek", "INTEGER NOT NULL DEFAULT 0"));
  return add_column_if_missing(db, "export_items", "klasorler", "TEXT");
}

constexpr std::string_view kStep69 = R"sql(
DROP INDEX IF EXISTS idx_moments_kind;
CREATE INDEX IF NOT EXISTS idx_moments_file_kind ON moments(file_id, kind);
DROP INDEX IF EXISTS idx_emb_model;
CREATE INDEX IF NOT EXISTS idx_emb_model_file ON embeddings(model, file_id);
)sql";

SqlResult<void> step70(Connection& db, const MigrationServices&) {
  return add_files_column(db, "kapak_kurali", "INTEGER");
}

SqlResult<void> step71(Connection& db, const MigrationServices&) {
  return add_files_column(db, "kare_hizi_degisken", "INTEGER");
}

SqlResult<void> step72(Connection& db, const MigrationServices&) {
  CORVAK_TRY(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS defolar (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  bas_ms INTEGER NOT NULL,
  son_ms INTEGER NOT NULL,
  tur TEXT NOT NULL CHECK (tur IN ('bulanik', 'sarsinti')),
  guc REAL NOT NULL,
  surum TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_defolar_file ON defolar(file_id, bas_ms);
)sql"));
  return add_files_column(db, "defo_surumu", "TEXT");
}

SqlResult<void> step73(Connection& db, const MigrationServices& services) {
  CORVAK_TRY(add_files_column(db, "yer", "TEXT"));
  CORVAK_TRY(
      db.exec("CREATE INDEX IF NOT EXISTS idx_files_yer ON files(yer) WHERE yer IS NOT NULL;"));
  return fill_place_names(db, services);
}

SqlResult<void> step74(Connection& db, const MigrationServices&) {
  CORVAK_TRY(add_files_column(db, "iso", "INTEGER"));
  CORVAK_TRY(add_files_column(db, "enstantane_sn", "REAL"));
  CORVAK_TRY(add_files_column(db, "diyafram", "REAL"));
  CORVAK_TRY(add_files_column(db, "odak_mm", "REAL"));
  return add_files_column(db, "lens", "TEXT");
}

SqlResult<void> step75(Connection& db, const MigrationServices&) {
  CORVAK_TRY(add_files_column(db, "video_akisi", "INTEGER"));
  return add_files_column(db, "ses_akisi", "INTEGER");
}

SqlResult<void> step76(Connection& db, const MigrationServices&) {
  return add_column_if_missing(db, "arama_gercegi", "istek", "TEXT");
}

// The final tokenizer. The index is emptied; opening the catalogue refills it
// while the setting search.body_version is below 9.
constexpr std::string_view kStep77 = R"sql(
DROP TABLE IF EXISTS search_fts_v;
DROP TABLE IF EXISTS search_fts;
CREATE VIRTUAL TABLE search_fts USING fts5(
  core,
  speech,
  ocr,
  file_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co Mn Mc'''
);
CREATE VIRTUAL TABLE search_fts_v USING fts5vocab(search_fts, 'col');
)sql";

constexpr std::string_view kStep78 = R"sql(
CREATE TABLE IF NOT EXISTS yenileme_istegi (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  kanal TEXT NOT NULL,
  neden TEXT NOT NULL,
  istendi_at INTEGER NOT NULL,
  PRIMARY KEY (file_id, kanal)
);
)sql";

constexpr std::string_view kStep79 = R"sql(
CREATE TABLE IF NOT EXISTS yazi_cozumu (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  surum INTEGER NOT NULL,
  istenen TEXT NOT NULL,
  kullanilan TEXT NOT NULL DEFAULT '',
  revizyon INTEGER,
  isletim TEXT,
  yontem TEXT NOT NULL,
  istenen_kare INTEGER NOT NULL DEFAULT 0,
  okunan_kare INTEGER NOT NULL DEFAULT 0,
  benzer_kare INTEGER NOT NULL DEFAULT 0,
  eksik_kare INTEGER NOT NULL DEFAULT 0,
  eksik TEXT NOT NULL DEFAULT '',
  tam INTEGER NOT NULL DEFAULT 1,
  deneme INTEGER NOT NULL DEFAULT 1,
  yeniden INTEGER NOT NULL DEFAULT 0,
  yazildi INTEGER NOT NULL
);
)sql";

constexpr std::string_view kStep80 = R"sql(
CREATE TABLE IF NOT EXISTS gorsel_cozumu (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  surum INTEGER NOT NULL,
  yontem TEXT NOT NULL,
  istenen_kare INTEGER NOT NULL DEFAULT 0,
  kodlanan_kare INTEGER NOT NULL DEFAULT 0,
  benzer_kare INTEGER NOT NULL DEFAULT 0,
  hatali_kare INTEGER NOT NULL DEFAULT 0,
  yazildi INTEGER NOT NULL
);
)sql";

SqlResult<void> step81(Connection& db, const MigrationServices&) {
  return add_column_if_missing(db, "cekim_listeleri", "sablon", "TEXT");
}

SqlResult<void> step82(Connection& db, const MigrationServices& services) {
  return fill_place_names(db, services);
}

SqlResult<void> step83(Connection& db, const MigrationServices&) {
  return add_files_column(db, "gps_saati", "INTEGER");
}

// A position of exactly 0, 0 is no position.
SqlResult<void> step84(Connection& db, const MigrationServices&) {
  CORVAK_TRY(add_files_column(db, "odak_esdeger", "INTEGER"));
  return db.exec("UPDATE files SET lat = NULL, lon = NULL, yer = NULL WHERE lat = 0 AND lon = 0;");
}

constexpr std::string_view kStep85 = R"sql(
CREATE TABLE IF NOT EXISTS ham_desifre (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  bolutler TEXT NOT NULL
);
PRAGMA user_version = 85;
)sql";

// Faces are measured on the frame sheet, so any new sheet drops the measure
// and its failure count. `cozum_hatasi` is ensured by the engine after every
// run; the trigger names it before it exists, which SQLite allows.
constexpr std::string_view kStep86 = R"sql(
CREATE TABLE IF NOT EXISTS yuz_olcumleri (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  max_faces INTEGER NOT NULL CHECK (max_faces >= 0),
  max_face_ratio REAL NOT NULL CHECK (max_face_ratio >= 0 AND max_face_ratio <= 1),
  surum TEXT NOT NULL,
  CHECK ((max_faces = 0 AND max_face_ratio = 0) OR (max_faces > 0 AND max_face_ratio > 0))
);
CREATE TRIGGER IF NOT EXISTS yuz_atlas_degisti
AFTER UPDATE OF atlas_path, atlas_hucre_w, atlas_hucre_h, atlas_sutun, atlas_hucre_sayisi,
  atlas_hucre_ms ON files
BEGIN
  DELETE FROM yuz_olcumleri WHERE file_id = NEW.id;
  DELETE FROM cozum_hatasi WHERE file_id = NEW.id AND kanal = 'yuz';
END;
PRAGMA user_version = 86;
)sql";

// A text vector never outlives the text it was made from.
constexpr std::string_view kStep87 = R"sql(
CREATE TABLE IF NOT EXISTS metin_embeddings (
  moment_id INTEGER PRIMARY KEY REFERENCES moments(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  dim INTEGER NOT NULL,
  vec BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_metin_embeddings_model_dim ON metin_embeddings(model, dim);
CREATE TRIGGER IF NOT EXISTS metin_kaniti_degisti
AFTER UPDATE OF text, start_ms, end_ms, kind, file_id ON moments
WHEN OLD.text IS NOT NEW.text OR OLD.start_ms IS NOT NEW.start_ms
  OR OLD.end_ms IS NOT NEW.end_ms OR OLD.kind IS NOT NEW.kind
  OR OLD.file_id IS NOT NEW.file_id
BEGIN
  DELETE FROM metin_embeddings WHERE moment_id = OLD.id;
END;
)sql";

// The collection id that a shelf element names: a JSON number, cut to a
// 64-bit integer (saturating, as a float-to-integer cast does); nothing for
// anything else or a number that is not finite.
std::optional<std::int64_t> shelf_element_id(const nlohmann::json& element) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (element.is_number_unsigned()) {
    const auto value = element.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
  }
  if (element.is_number_integer()) return element.get<std::int64_t>();
  if (!element.is_number_float()) return std::nullopt;
  const double value = element.get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  const double cut = std::trunc(value);
  if (cut >= 9223372036854775808.0) return kMax;
  if (cut < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(cut);
}

// The page kept the folder shelf in the setting ui.klasorRafi; the slots now
// live on the collections themselves.
SqlResult<void> step88_collection_slots(Connection& db, const MigrationServices&) {
  auto has_slot = db.query_int64(
      "SELECT COUNT(*) > 0 FROM pragma_table_info('collections') WHERE name = 'yuva'");
  if (!has_slot) return std::unexpected(std::move(has_slot).error());
  if (*has_slot == 0) {
    CORVAK_TRY(
        db.exec("ALTER TABLE collections ADD COLUMN yuva INTEGER "
                "CHECK (yuva IS NULL OR (yuva BETWEEN 1 AND 9));"));
  }
  CORVAK_TRY(
      db.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_collections_yuva ON collections(yuva) "
              "WHERE yuva IS NOT NULL;"));

  auto shelf = db.query_optional_text("SELECT value FROM settings WHERE key = 'ui.klasorRafi'");
  if (!shelf) return std::unexpected(std::move(shelf).error());

  // One rule for every assignment: the collection has no slot yet and nobody
  // holds the slot, so a catalogue whose slots were set by hand never fails
  // the unique index.
  auto give = db.prepare(
      "UPDATE collections SET yuva = ?1 WHERE id = ?2 AND yuva IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM collections WHERE yuva = ?1)");
  if (!give) return std::unexpected(std::move(give).error());
  auto give_slot = [&](std::int64_t slot, std::int64_t id) -> SqlResult<void> {
    give->reset();
    CORVAK_TRY(give->bind_all(slot, id));
    return give->run();
  };

  nlohmann::json parsed;
  if (*shelf) parsed = nlohmann::json::parse(**shelf, nullptr, /*allow_exceptions=*/false);
  if (*shelf && parsed.is_array()) {
    for (std::size_t k = 0; k < parsed.size() && k < 9; ++k) {
      const std::optional<std::int64_t> id = shelf_element_id(parsed[k]);
      if (!id) continue;
      CORVAK_TRY(give_slot(static_cast<std::int64_t>(k) + 1, *id));
    }
  } else {
    // Without a usable shelf the first nine collections by id fill it in order.
    std::vector<std::int64_t> first_nine;
    {
      auto stmt = db.prepare("SELECT id FROM collections ORDER BY id LIMIT 9");
      if (!stmt) return std::unexpected(std::move(stmt).error());
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(std::move(row).error());
        if (!*row) break;
        first_nine.push_back(stmt->column_int64(0));
      }
    }
    for (std::size_t rank = 0; rank < first_nine.size(); ++rank) {
      CORVAK_TRY(give_slot(static_cast<std::int64_t>(rank) + 1, first_nine[rank]));
    }
  }
  return db.exec("DELETE FROM settings WHERE key = 'ui.klasorRafi'");
}

// A trash record whose trash path is its original path was written half-way:
// the clip was hidden without being moved. The clip comes back.
SqlResult<void> step89_half_written_trash(Connection& db, const MigrationServices&) {
  CORVAK_TRY(
      db.exec("UPDATE files SET deleted_at = NULL WHERE deleted_at IS NOT NULL AND id IN "
              "(SELECT file_id FROM trashed WHERE trash_path = original_path)"));
  const std::int64_t restored = db.changes();
  CORVAK_TRY(db.exec("DELETE FROM trashed WHERE trash_path = original_path"));
  const std::int64_t deleted = db.changes();
  if (restored != 0 || deleted != 0) {
    write_log_line(kLogInfo, "göç v89: " + std::to_string(restored) +
                                 " gizlenmiş klip Reddedilenler'e döndü, " +
                                 std::to_string(deleted) + " yarım defter satırı silindi");
  }
  return {};
}

SqlResult<void> step90(Connection& db, const MigrationServices&) {
  CORVAK_TRY(add_files_column(db, "cekim_saat_dilimi", "INTEGER"));
  return add_files_column(db, "quicktime_tarihi_okundu", "INTEGER NOT NULL DEFAULT 0");
}

constexpr std::array<SchemaStep, 28> kSteps = {{
    {63, {}, step63},
    {64, {}, step64},
    {65, {}, step65},
    {66, kStep66},
    {67, {}, step67},
    {68, {}, step68},
    {69, kStep69},
    {70, {}, step70},
    {71, {}, step71},
    {72, {}, step72},
    {73, {}, step73},
    {74, {}, step74},
    {75, {}, step75},
    {76, {}, step76},
    {77, kStep77},
    {78, kStep78},
    {79, kStep79},
    {80, kStep80},
    {81, {}, step81},
    {82, {}, step82},
    {83, {}, step83},
    {84, {}, step84},
    {85, kStep85, nullptr, true},
    {86, kStep86, nullptr, true},
    {87, kStep87},
    {88, {}, step88_collection_slots},
    {89, {}, step89_half_written_trash},
    {90, {}, step90},
}};

}  // namespace

std::span<const SchemaStep> steps_63_to_90() { return kSteps; }

}  // namespace corvak::db::migration_steps_detail
