// Layout steps 1 to 40: the early tables, built up one column at a time.
// Every text here is frozen: catalogues of each of these versions exist, and
// a step must do to them exactly what it always did.
#include <array>

#include "db/migration_steps.h"

namespace corvak::db::migration_steps_detail {
namespace {

// The partial unique index allows one whole-file row per file but any number of rows for parts of
// it. A path can be catalogued once, while file names may repeat, so their index is not unique.
// The cascades here and in later steps work only on a connection that has foreign keys switched
// on.
constexpr std::string_view kStep1 = R"sql(
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  file_name TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL DEFAULT 0,
  duration_ms INTEGER,
  width INTEGER,
  height INTEGER,
  codec TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_files_mtime ON files(mtime);
CREATE INDEX IF NOT EXISTS idx_files_name ON files(file_name);
CREATE TABLE IF NOT EXISTS clips (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  start_ms INTEGER NOT NULL DEFAULT 0,
  end_ms INTEGER,
  is_whole_file INTEGER NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_clips_whole ON clips(file_id) WHERE is_whole_file = 1;
)sql";

// ADD COLUMN has no IF NOT EXISTS form, so running this step twice fails on the duplicate column;
// the user_version stamp after each step is what prevents that. Nothing makes (file_id, kind)
// unique in decisions, so rows pile up, and the index with id DESC puts the newest one for a file
// and kind first.
constexpr std::string_view kStep2 = R"sql(
ALTER TABLE files ADD COLUMN thumb_path TEXT;
CREATE TABLE IF NOT EXISTS decisions (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  value TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_decisions_lookup ON decisions(file_id, kind, id DESC);
)sql";

// NOCASE folds ASCII letters only: "Beach" and "beach" are one tag, "Çiçek" and "çiçek" are two.
// The primary key of file_tags allows each pair once and leads with file_id, so finding the files
// of a tag needs an index of its own.
constexpr std::string_view kStep3 = R"sql(
CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE
);
CREATE TABLE IF NOT EXISTS file_tags (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  source TEXT NOT NULL DEFAULT 'manual',
  PRIMARY KEY (file_id, tag_id)
);
CREATE INDEX IF NOT EXISTS idx_file_tags_tag ON file_tags(tag_id);
CREATE TABLE IF NOT EXISTS collections (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_items (
  collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (collection_id, file_id)
);
)sql";

// The index on content_id is not unique, because several files may hold the same content. Both
// columns start as NULL in existing rows, which reads as not computed yet; steps 34, 46 and 51 go
// back to that NULL to have values computed again.
constexpr std::string_view kStep4 = R"sql(
ALTER TABLE files ADD COLUMN content_id TEXT;
ALTER TABLE files ADD COLUMN dhash INTEGER;
CREATE INDEX IF NOT EXISTS idx_files_content ON files(content_id);
)sql";

// A table of early builds that is no longer part of the layout.
constexpr std::string_view kStep5 = "DROP TABLE IF EXISTS workspace;";

// REAL, since frame rates such as 23.976 are not whole numbers.
constexpr std::string_view kStep6 = "ALTER TABLE files ADD COLUMN fps REAL;";

constexpr std::string_view kStep7 = "ALTER TABLE files ADD COLUMN note TEXT;";

// A file with deleted_at set has left the library but keeps its row, so its decisions and tags are
// not cascaded away. The file_id in export_items is deliberately no foreign key in effect: the
// record of an export stays after its file row is gone, and step 56 allows for that. Likewise
// camera_raw is plain text, so a file can name a camera that has no row in cameras.
constexpr std::string_view kStep8 = R"sql(
CREATE TABLE IF NOT EXISTS cameras (
  id INTEGER PRIMARY KEY,
  raw_key TEXT NOT NULL UNIQUE COLLATE NOCASE,
  display_name TEXT NOT NULL,
  source TEXT NOT NULL DEFAULT 'auto'
);
ALTER TABLE files ADD COLUMN camera_raw TEXT;
ALTER TABLE files ADD COLUMN captured_at INTEGER;
ALTER TABLE files ADD COLUMN deleted_at INTEGER;
CREATE TABLE IF NOT EXISTS export_profiles (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  folder_tokens TEXT NOT NULL,
  name_template TEXT NOT NULL,
  prefix TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL DEFAULT 'copy',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS exports (
  id INTEGER PRIMARY KEY,
  profile_name TEXT,
  dest_root TEXT NOT NULL,
  mode TEXT NOT NULL,
  ran_at INTEGER NOT NULL,
  count INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS export_items (
  export_id INTEGER NOT NULL REFERENCES exports(id) ON DELETE CASCADE,
  file_id INTEGER,
  old_path TEXT NOT NULL,
  new_path TEXT NOT NULL
);
)sql";

// The primary key gives a signature at most one camera, while many files may share a signature;
// the index finds all files that a rule applies to.
constexpr std::string_view kStep9 = R"sql(
ALTER TABLE files ADD COLUMN signature TEXT;
CREATE TABLE IF NOT EXISTS camera_rules (
  signature TEXT PRIMARY KEY,
  camera_raw TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_files_signature ON files(signature);
)sql";

// last_scan_at has no default, so a source can only be inserted together with a scan time. Step 39
// adds whether that scan was completed.
constexpr std::string_view kStep10 = R"sql(
CREATE TABLE IF NOT EXISTS sources (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  last_scan_at INTEGER NOT NULL,
  last_count INTEGER NOT NULL DEFAULT 0,
  total_count INTEGER NOT NULL DEFAULT 0
);
)sql";

// NULL means there is no preview copy. Steps 18 and 54 set it back to NULL to drop a copy from the
// catalogue; they do not touch the file on disk.
constexpr std::string_view kStep11 = "ALTER TABLE files ADD COLUMN proxy_path TEXT;";

constexpr std::string_view kStep12 = "ALTER TABLE files ADD COLUMN filmstrip_path TEXT;";

// Every filmstrip is to be made again.
constexpr std::string_view kStep13 = "UPDATE files SET filmstrip_path = NULL;";

// value cannot be NULL, so a setting that is not set is a missing row. Later steps retire a
// setting by deleting its key.
constexpr std::string_view kStep14 = R"sql(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// The primary key of collection_items leads with collection_id, so lookups by file, including
// those a cascade makes when a file row is deleted, would scan the table without idx_ci_file.
// ANALYZE stands last so that the planner's statistics cover the indexes made just above it.
constexpr std::string_view kStep15 = R"sql(
CREATE INDEX IF NOT EXISTS idx_ci_file ON collection_items(file_id);
CREATE INDEX IF NOT EXISTS idx_ft_file ON file_tags(file_id);
CREATE INDEX IF NOT EXISTS idx_ei_file ON export_items(file_id);
CREATE INDEX IF NOT EXISTS idx_files_deleted ON files(deleted_at);
CREATE INDEX IF NOT EXISTS idx_files_camera ON files(camera_raw);
CREATE INDEX IF NOT EXISTS idx_files_captured ON files(captured_at);
CREATE INDEX IF NOT EXISTS idx_files_duration ON files(duration_ms);
ANALYZE;
)sql";

// file_id is UNINDEXED: it comes back with a match but its digits are not searchable text.
// remove_diacritics 2 lets "cafe" find "café". A virtual table takes no foreign key, so deleting a
// file does not remove its search row by itself, unlike its moments, which cascade.
constexpr std::string_view kStep16 = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS search_fts USING fts5(
  body,
  file_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS moments (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER,
  kind TEXT NOT NULL,
  text TEXT,
  vec BLOB,
  source TEXT NOT NULL DEFAULT 'ai',
  model TEXT
);
CREATE INDEX IF NOT EXISTS idx_moments_file ON moments(file_id, start_ms);
CREATE INDEX IF NOT EXISTS idx_moments_kind ON moments(kind);
)sql";

// Holds no data of its own: it shows the terms of search_fts, one row per term and column. It
// depends on that table by name, which is why step 27 drops and makes both together.
constexpr std::string_view kStep17 =
    "CREATE VIRTUAL TABLE IF NOT EXISTS search_fts_v USING fts5vocab(search_fts, 'col');";

// Covers, filmstrips and preview copies are to be made again.
constexpr std::string_view kStep18 =
    "UPDATE files SET thumb_path = NULL, filmstrip_path = NULL, proxy_path = NULL;";

constexpr std::string_view kStep19 = "ALTER TABLE files ADD COLUMN audio_db REAL;";

// strip_embeddings_from_backup finds this table by its name and leaves a copy without it
// unchanged, so a rename would quietly make backups large again. Nothing makes (file_id, start_ms,
// model) unique: inserting the same vector twice gives two rows.
constexpr std::string_view kStep20 = R"sql(
CREATE TABLE IF NOT EXISTS embeddings (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  start_ms INTEGER NOT NULL DEFAULT 0,
  model TEXT NOT NULL,
  dim INTEGER NOT NULL,
  vec BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_emb_file ON embeddings(file_id);
CREATE INDEX IF NOT EXISTS idx_emb_model ON embeddings(model);
)sql";

constexpr std::string_view kStep21 = R"sql(
ALTER TABLE files ADD COLUMN sharpness REAL;
CREATE INDEX IF NOT EXISTS idx_files_sharp ON files(sharpness);
)sql";

// Unlike tags and collections, the names compare byte by byte here, so "Sea" and "sea" can be two
// saved searches.
constexpr std::string_view kStep22 = R"sql(
CREATE TABLE IF NOT EXISTS saved_searches (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  query TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_saved_name ON saved_searches(name);
)sql";

constexpr std::string_view kStep23 = "ALTER TABLE files ADD COLUMN title TEXT;";

// file_id is not a foreign key, and path, size and content_id are stored in the row itself, so the
// record stays complete after the file row is deleted.
constexpr std::string_view kStep24 = R"sql(
CREATE TABLE IF NOT EXISTS trashed (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL,
  original_path TEXT NOT NULL,
  trash_path TEXT NOT NULL,
  size INTEGER NOT NULL,
  content_id TEXT,
  trashed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_trashed_file ON trashed(file_id);
)sql";

constexpr std::string_view kStep25 = "ALTER TABLE files ADD COLUMN audio_peak REAL;";

// Effects go when their run is deleted, but not when their file is, because only run_id is a
// foreign key. Code that reads them has to expect a file_id without a row in files.
constexpr std::string_view kStep26 = R"sql(
CREATE TABLE IF NOT EXISTS plugin_runs (
  id INTEGER PRIMARY KEY,
  plugin TEXT NOT NULL,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  clips INTEGER NOT NULL DEFAULT 0,
  message TEXT,
  undone_at INTEGER
);
CREATE TABLE IF NOT EXISTS plugin_effects (
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL REFERENCES plugin_runs(id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  value TEXT,
  previous TEXT
);
CREATE INDEX IF NOT EXISTS idx_plugin_effects_run ON plugin_effects(run_id);
)sql";

// The index is emptied here; opening the catalogue refills it for catalogues
// that came from version 26 or below.
constexpr std::string_view kStep27 = R"sql(
DROP TABLE IF EXISTS search_fts_v;
DROP TABLE IF EXISTS search_fts;
CREATE VIRTUAL TABLE search_fts USING fts5(
  core,
  speech,
  ocr,
  file_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE VIRTUAL TABLE search_fts_v USING fts5vocab(search_fts, 'col');
)sql";

constexpr std::string_view kStep28 = "ALTER TABLE files ADD COLUMN pix_fmt TEXT;";

// file_id is required and must name a file, which leaves no proper place for an action on a
// collection; step 48 changes that. The index serves a search for the rows of one group that are
// not undone yet.
constexpr std::string_view kStep29 = R"sql(
CREATE TABLE IF NOT EXISTS eylemler (
  id INTEGER PRIMARY KEY,
  grup INTEGER NOT NULL,
  tur TEXT NOT NULL,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  onceki TEXT,
  sonraki TEXT,
  created_at INTEGER NOT NULL,
  undone_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_eylem_grup ON eylemler(grup, undone_at);
)sql";

// The path identifies a row. uuid may be NULL and is not unique, so one uuid can appear under two
// paths.
constexpr std::string_view kStep30 = R"sql(
CREATE TABLE IF NOT EXISTS birimler (
  yol TEXT PRIMARY KEY,
  ad TEXT NOT NULL,
  uuid TEXT,
  tur TEXT NOT NULL DEFAULT 'disk',
  son_gorulme INTEGER NOT NULL
);
)sql";

// The first form, without `tekrar`; step 42 rebuilds it.
constexpr std::string_view kStep31 = R"sql(
CREATE TABLE IF NOT EXISTS bildirimler (
  id INTEGER PRIMARY KEY,
  an INTEGER NOT NULL,
  seviye TEXT NOT NULL DEFAULT 'bilgi',
  anahtar TEXT NOT NULL,
  veri TEXT,
  eylem TEXT,
  okundu INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_bildirim_an ON bildirimler(an DESC);
)sql";

// The partial index holds only the rows whose yetenek_onizleme is 0; those with 1 or with NULL,
// meaning not decided yet, are left out. The planner uses it only for queries that state the same
// condition.
constexpr std::string_view kStep32 = R"sql(
ALTER TABLE files ADD COLUMN yetenek_katalog INTEGER;
ALTER TABLE files ADD COLUMN yetenek_onizleme INTEGER;
ALTER TABLE files ADD COLUMN yetenek_cozumleme INTEGER;
ALTER TABLE files ADD COLUMN yetenek_katalog_neden TEXT;
ALTER TABLE files ADD COLUMN yetenek_onizleme_neden TEXT;
ALTER TABLE files ADD COLUMN yetenek_cozumleme_neden TEXT;
CREATE INDEX IF NOT EXISTS idx_yetenek_onizleme ON files(yetenek_onizleme)
  WHERE yetenek_onizleme = 0;
)sql";

// Some catalogues carry one reason column `yetenek_neden` instead of the
// three of step 32: give them the three and drop the single one.
SqlResult<void> step33_capability_reasons(Connection& db, const MigrationServices&) {
  auto stmt = db.prepare("PRAGMA table_info(files)");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  bool has_single_reason = false;
  bool has[3] = {false, false, false};
  constexpr std::string_view kReasons[3] = {"yetenek_katalog_neden", "yetenek_onizleme_neden",
                                            "yetenek_cozumleme_neden"};
  // Reading through to the last row also ends the read on files, which would otherwise stand in
  // the way of the column changes below.
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    // Column 0 of table_info is the position, column 1 the name.
    const std::string name = stmt->column_text(1);
    if (name == "yetenek_neden") has_single_reason = true;
    for (int i = 0; i < 3; ++i) {
      if (name == kReasons[i]) has[i] = true;
    }
  }
  // A catalogue that ran step 32 as it stands has all three columns and nothing is added. One with
  // only yetenek_neden gets three, each NULL in every row; a partly converted one gets just those
  // it lacks.
  for (int i = 0; i < 3; ++i) {
    if (has[i]) continue;
    std::string sql = "ALTER TABLE files ADD COLUMN ";
    sql += kReasons[i];
    sql += " TEXT;";
    if (auto done = db.exec(sql); !done) return done;
  }
  // The texts in the single column are not copied over; they go with it.
  if (has_single_reason) return db.exec("ALTER TABLE files DROP COLUMN yetenek_neden;");
  return {};
}

// Every content identity is to be computed again.
constexpr std::string_view kStep34 = "UPDATE files SET content_id = NULL;";

// Existing rows get NULL in all five. Step 43 reads a NULL atlas_path as a clip without a frame
// sheet.
constexpr std::string_view kStep35 = R"sql(
ALTER TABLE files ADD COLUMN atlas_path TEXT;
ALTER TABLE files ADD COLUMN atlas_hucre_w INTEGER;
ALTER TABLE files ADD COLUMN atlas_hucre_h INTEGER;
ALTER TABLE files ADD COLUMN atlas_sutun INTEGER;
ALTER TABLE files ADD COLUMN atlas_hucre_sayisi INTEGER;
)sql";

// Undo rows follow their file: rows of files that no longer exist go.
constexpr std::string_view kStep36 = R"sql(
CREATE TABLE eylemler_yeni (
  id INTEGER PRIMARY KEY,
  grup INTEGER NOT NULL,
  tur TEXT NOT NULL,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  onceki TEXT,
  sonraki TEXT,
  created_at INTEGER NOT NULL,
  undone_at INTEGER
);
INSERT INTO eylemler_yeni (id, grup, tur, file_id, onceki, sonraki, created_at, undone_at)
  SELECT id, grup, tur, file_id, onceki, sonraki, created_at, undone_at
  FROM eylemler WHERE file_id IN (SELECT id FROM files);
DROP TABLE eylemler;
ALTER TABLE eylemler_yeni RENAME TO eylemler;
CREATE INDEX idx_eylem_grup ON eylemler(grup, undone_at);
)sql";

// A query can be paired with many files, but with each file once. The index leads with sorgu, so
// it also finds all files of one query.
constexpr std::string_view kStep37 = R"sql(
CREATE TABLE IF NOT EXISTS arama_gercegi (
  id INTEGER PRIMARY KEY,
  sorgu TEXT NOT NULL,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_gercek_cift ON arama_gercegi(sorgu, file_id);
)sql";

// No default, so an unknown rotation stays NULL and is not mistaken for 0.
constexpr std::string_view kStep38 = "ALTER TABLE files ADD COLUMN rotation INTEGER;";

// Existing sources count as completed scans.
constexpr std::string_view kStep39 =
    "ALTER TABLE sources ADD COLUMN tamamlandi INTEGER NOT NULL DEFAULT 1;";

// Covers made before this step have NULL here, and step 43 leaves those alone because it cannot
// tell where in the clip they were taken.
constexpr std::string_view kStep40 = "ALTER TABLE files ADD COLUMN thumb_ms INTEGER;";

// schema_step picks an entry by its position and never looks at the number in it, so the entries
// must stand in order without gaps. An entry too many does not compile, but a missing one does:
// the last element would then be an empty step. Step 33 has an empty text and a routine, and
// run_schema_steps prefers the routine whenever there is one.
constexpr std::array<SchemaStep, 40> kSteps = {{
    {1, kStep1},   {2, kStep2},   {3, kStep3},
    {4, kStep4},   {5, kStep5},   {6, kStep6},
    {7, kStep7},   {8, kStep8},   {9, kStep9},
    {10, kStep10}, {11, kStep11}, {12, kStep12},
    {13, kStep13}, {14, kStep14}, {15, kStep15},
    {16, kStep16}, {17, kStep17}, {18, kStep18},
    {19, kStep19}, {20, kStep20}, {21, kStep21},
    {22, kStep22}, {23, kStep23}, {24, kStep24},
    {25, kStep25}, {26, kStep26}, {27, kStep27},
    {28, kStep28}, {29, kStep29}, {30, kStep30},
    {31, kStep31}, {32, kStep32}, {33, {}, step33_capability_reasons},
    {34, kStep34}, {35, kStep35}, {36, kStep36},
    {37, kStep37}, {38, kStep38}, {39, kStep39},
    {40, kStep40},
}};

}  // namespace

// The length of the span matters as well: schema_step subtracts it to move on to the next part, so
// step 41 has index 40 here and 0 there.
std::span<const SchemaStep> steps_1_to_40() { return kSteps; }

}  // namespace corvak::db::migration_steps_detail
