// Layout steps 41 to 62: rebuilt tables, data repairs and the content history.
// Every text here is frozen: catalogues of each of these versions exist.
#include <array>

#include "db/migration_steps.h"

namespace corvak::db::migration_steps_detail {
namespace {

// Belongs to the frame-sheet columns of step 35 but is TEXT, where the cell sizes and counts are
// integers. Sheets made before this step keep their atlas_path and have NULL here, so a reader
// must expect a sheet without this value.
constexpr std::string_view kStep41 = "ALTER TABLE files ADD COLUMN atlas_hucre_ms TEXT;";

// The final form of the notifications: ids never reused, a repeat counter.
// The renamed table takes its index along, so the index is made again only
// after the old table is gone.
constexpr std::string_view kStep42 = R"sql(
ALTER TABLE bildirimler RENAME TO bildirimler_v41;
CREATE TABLE bildirimler (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  an INTEGER NOT NULL,
  seviye TEXT NOT NULL DEFAULT 'bilgi',
  anahtar TEXT NOT NULL,
  veri TEXT,
  eylem TEXT,
  okundu INTEGER NOT NULL DEFAULT 0,
  tekrar INTEGER NOT NULL DEFAULT 1
);
INSERT INTO bildirimler (id, an, seviye, anahtar, veri, eylem, okundu)
  SELECT id, an, seviye, anahtar, veri, eylem, okundu FROM bildirimler_v41;
DROP TABLE bildirimler_v41;
CREATE INDEX idx_bildirim_an ON bildirimler(an DESC);
CREATE TABLE bildirim_kaynaklari (
  kaynak TEXT NOT NULL,
  imza TEXT NOT NULL,
  kayit_id INTEGER,
  PRIMARY KEY (kaynak, imza)
);
)sql";

// Covers taken in the first quarter of a clip without a frame sheet go.
constexpr std::string_view kStep43 = R"sql(
UPDATE files SET thumb_path = NULL, thumb_ms = NULL
WHERE atlas_path IS NULL
  AND thumb_path IS NOT NULL
  AND thumb_ms IS NOT NULL
  AND duration_ms IS NOT NULL
  AND duration_ms > 0
  AND thumb_ms < duration_ms / 4;
)sql";

// The existing sheets are neither cleared nor given a value, in contrast to step 18, which throws
// old pictures away. A row with atlas_path set and atlas_surum NULL is therefore a sheet from
// before this step, and that NULL is the only mark that tells it from a later one.
constexpr std::string_view kStep44 = "ALTER TABLE files ADD COLUMN atlas_surum TEXT;";

// The column has to be added before the index that names it. Files already in the catalogue belong
// to no batch and keep NULL. parti_id is not a foreign key: deleting a row of partiler leaves its
// id in files, and because the id is not AUTOINCREMENT, SQLite may hand out the highest one again
// after its row is deleted. Code that deletes a batch therefore has to deal with the files that
// carry its id. The index on baslangic runs downwards to list the newest batches first.
constexpr std::string_view kStep45 = R"sql(
CREATE TABLE IF NOT EXISTS partiler (
  id INTEGER PRIMARY KEY,
  baslangic INTEGER NOT NULL,
  ad TEXT NOT NULL,
  kok TEXT NOT NULL
);
ALTER TABLE files ADD COLUMN parti_id INTEGER;
CREATE INDEX IF NOT EXISTS idx_partiler_an ON partiler(baslangic DESC);
CREATE INDEX IF NOT EXISTS idx_files_parti ON files(parti_id);
)sql";

// Content identities of files just over 1 MiB up to 2 MiB are computed again.
constexpr std::string_view kStep46 = R"sql(
UPDATE files SET content_id = NULL
WHERE content_id IS NOT NULL AND size > 1048576 AND size <= 2097152;
)sql";

// Existing files get NULL, which says that the value was never read, not that the file has none of
// its own. Nothing in this step asks for those files to be read again.
constexpr std::string_view kStep47 = "ALTER TABLE files ADD COLUMN color_transfer TEXT;";

// Collection renames stored their collection id in `file_id`; they move to
// `koleksiyon_id`. Any other row stays only while its file exists.
constexpr std::string_view kStep48 = R"sql(
CREATE TABLE eylemler_v48 (
  id INTEGER PRIMARY KEY,
  grup INTEGER NOT NULL,
  tur TEXT NOT NULL,
  file_id INTEGER REFERENCES files(id) ON DELETE CASCADE,
  koleksiyon_id INTEGER,
  onceki TEXT,
  sonraki TEXT,
  created_at INTEGER NOT NULL,
  undone_at INTEGER,
  CHECK ((file_id IS NULL) <> (koleksiyon_id IS NULL))
);
INSERT INTO eylemler_v48
  (id, grup, tur, file_id, koleksiyon_id, onceki, sonraki, created_at, undone_at)
  SELECT id, grup, tur, NULL, file_id, onceki, sonraki, created_at, undone_at
  FROM eylemler
  WHERE tur = 'collection_rename' AND file_id IN (SELECT id FROM collections);
INSERT INTO eylemler_v48
  (id, grup, tur, file_id, koleksiyon_id, onceki, sonraki, created_at, undone_at)
  SELECT id, grup, tur, file_id, NULL, onceki, sonraki, created_at, undone_at
  FROM eylemler
  WHERE tur <> 'collection_rename' AND file_id IN (SELECT id FROM files);
DROP TABLE eylemler;
ALTER TABLE eylemler_v48 RENAME TO eylemler;
CREATE INDEX idx_eylem_grup ON eylemler(grup, undone_at);
)sql";

// These belong to one range of a file, apart from the note and title that files has had since
// steps 7 and 23. Step 60 recognises old camera markers by clips.title, so the column must be
// there before it runs. If the second statement failed, the first would already be done:
// run_schema_steps opens no transaction, and only the one around the whole migration takes it
// back.
constexpr std::string_view kStep49 = R"sql(
ALTER TABLE clips ADD COLUMN title TEXT;
ALTER TABLE clips ADD COLUMN note TEXT;
)sql";

// Capture times from names like A001_20240315_142530.mov, read as the local
// time of the machine that migrates. A stored time is replaced only when it is
// missing or more than 14 hours later than the name's.
constexpr std::string_view kStep50 = R"sql(
WITH adli AS (
  SELECT id, CAST(strftime('%s',
      substr(file_name, p + 1, 4) || '-' || substr(file_name, p + 5, 2) || '-' ||
      substr(file_name, p + 7, 2) || ' ' || substr(file_name, p + 10, 2) || ':' ||
      substr(file_name, p + 12, 2) || ':' || substr(file_name, p + 14, 2),
      'utc') AS INTEGER) AS t
  FROM (SELECT id, file_name, instr(file_name, '_20') AS p FROM files)
  WHERE p > 0
    AND substr(file_name, p, 16)
        GLOB '_20[0-9][0-9][0-9][0-9][0-9][0-9]_[0-9][0-9][0-9][0-9][0-9][0-9]'
)
UPDATE files SET captured_at = adli.t
FROM adli
WHERE files.id = adli.id
  AND adli.t IS NOT NULL
  AND (files.captured_at IS NULL OR files.captured_at - adli.t > 50400);
)sql";

// Sharpness below 100 and picture hashes without a sharpness are measured again.
constexpr std::string_view kStep51 = R"sql(
UPDATE files SET dhash = NULL, sharpness = NULL
WHERE sharpness IS NOT NULL AND sharpness < 100.0;
UPDATE files SET dhash = NULL WHERE sharpness IS NULL AND dhash IS NOT NULL;
)sql";

// A file without a position must have NULL and not 0, since latitude 0 is a real place on the
// equator. The partial index leaves those files out and stays small when few clips have a
// position. A condition such as lat >= 36 AND lat <= 42 already rules out NULL, so the planner can
// use the index for it; a condition on lon alone cannot narrow the search, because lat comes
// first.
constexpr std::string_view kStep52 = R"sql(
ALTER TABLE files ADD COLUMN lat REAL;
ALTER TABLE files ADD COLUMN lon REAL;
CREATE INDEX IF NOT EXISTS idx_files_lat_lon ON files(lat, lon) WHERE lat IS NOT NULL;
)sql";

// The counterpart of idx_clips_whole from step 1, which covers the rows with is_whole_file = 1. It
// is not unique, since a file can have many scenes: one with a whole-file row and 12 scenes has 1
// entry there and 12 here. A query must state is_whole_file = 0 to use this index; one that asks
// by file_id alone matches neither of the two conditions.
constexpr std::string_view kStep53 =
    "CREATE INDEX IF NOT EXISTS idx_clips_scenes_file ON clips(file_id) WHERE is_whole_file = 0;";

// Only preview copies of the second maker are current.
constexpr std::string_view kStep54 = R"sql(
UPDATE files SET proxy_path = NULL
WHERE proxy_path IS NOT NULL AND proxy_path NOT LIKE '%-v2.mp4';
)sql";

// A statement that returns rows cannot stand in a batch.
constexpr std::string_view kStep55 = "-- no change in this version";

// The content history, first filled from what the catalogue already knows.
constexpr std::string_view kStep56 = R"sql(
CREATE TABLE IF NOT EXISTS gecmis (
  id INTEGER PRIMARY KEY,
  content_id TEXT,
  file_id INTEGER,
  tur TEXT NOT NULL,
  alt TEXT,
  deger TEXT,
  zaman INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_gecmis_icerik ON gecmis(content_id);
CREATE INDEX IF NOT EXISTS idx_gecmis_dosya ON gecmis(file_id);
INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  SELECT f.content_id, d.file_id, 'karar', d.kind, d.value, d.created_at
  FROM decisions d JOIN files f ON f.id = d.file_id
  ORDER BY d.id;
INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  SELECT f.content_id, ci.file_id, 'klasor', NULL, c.name, c.created_at
  FROM collection_items ci
  JOIN files f ON f.id = ci.file_id
  JOIN collections c ON c.id = ci.collection_id
  ORDER BY ci.rowid;
INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  SELECT (SELECT f.content_id FROM files f WHERE f.id = ei.file_id), ei.file_id, 'aktarim',
         e.mode, ei.new_path, e.ran_at
  FROM export_items ei JOIN exports e ON e.id = ei.export_id
  ORDER BY ei.rowid;
CREATE TRIGGER IF NOT EXISTS gecmis_karar AFTER INSERT ON decisions
BEGIN
  INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  VALUES ((SELECT content_id FROM files WHERE id = NEW.file_id), NEW.file_id, 'karar',
          NEW.kind, NEW.value, NEW.created_at);
END;
CREATE TRIGGER IF NOT EXISTS gecmis_klasor AFTER INSERT ON collection_items
BEGIN
  INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  VALUES ((SELECT content_id FROM files WHERE id = NEW.file_id), NEW.file_id, 'klasor',
          NULL, (SELECT name FROM collections WHERE id = NEW.collection_id),
          CAST(strftime('%s', 'now') AS INTEGER));
END;
CREATE TRIGGER IF NOT EXISTS gecmis_aktarim AFTER INSERT ON export_items
BEGIN
  INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  VALUES ((SELECT content_id FROM files WHERE id = NEW.file_id), NEW.file_id, 'aktarim',
          (SELECT mode FROM exports WHERE id = NEW.export_id), NEW.new_path,
          COALESCE((SELECT ran_at FROM exports WHERE id = NEW.export_id),
                   CAST(strftime('%s', 'now') AS INTEGER)));
END;
CREATE TRIGGER IF NOT EXISTS gecmis_icerik AFTER UPDATE OF content_id ON files
WHEN NEW.content_id IS NOT NULL AND NEW.content_id IS NOT OLD.content_id
BEGIN
  UPDATE gecmis SET content_id = NEW.content_id
  WHERE file_id = NEW.id AND (content_id IS NULL OR content_id = OLD.content_id);
END;
CREATE TRIGGER IF NOT EXISTS gecmis_dosya_gitti AFTER DELETE ON files
BEGIN
  UPDATE gecmis SET file_id = NULL WHERE file_id = OLD.id;
END;
)sql";

// Folder events carry the collection id; leaving a folder is recorded too,
// except when the membership goes because its file row is deleted.
constexpr std::string_view kStep57 = R"sql(
DROP TRIGGER IF EXISTS gecmis_klasor;
CREATE TRIGGER gecmis_klasor AFTER INSERT ON collection_items
BEGIN
  INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  VALUES ((SELECT content_id FROM files WHERE id = NEW.file_id), NEW.file_id, 'klasor',
          CAST(NEW.collection_id AS TEXT),
          (SELECT name FROM collections WHERE id = NEW.collection_id),
          CAST(strftime('%s', 'now') AS INTEGER));
END;
CREATE TRIGGER IF NOT EXISTS gecmis_klasor_cikis AFTER DELETE ON collection_items
WHEN EXISTS (SELECT 1 FROM files WHERE id = OLD.file_id)
BEGIN
  INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  VALUES ((SELECT content_id FROM files WHERE id = OLD.file_id), OLD.file_id, 'klasor_cikis',
          CAST(OLD.collection_id AS TEXT),
          (SELECT name FROM collections WHERE id = OLD.collection_id),
          CAST(strftime('%s', 'now') AS INTEGER));
END;
UPDATE gecmis SET alt = (SELECT CAST(c.id AS TEXT) FROM collections c WHERE c.name = gecmis.deger)
WHERE tur = 'klasor' AND alt IS NULL;
)sql";

// Edit-project tables of a short-lived feature; step 59 removes them again.
constexpr std::string_view kStep58 = R"sql(
CREATE TABLE IF NOT EXISTS link_kurgular (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  yol TEXT NOT NULL,
  ad TEXT NOT NULL,
  bicim TEXT NOT NULL,
  okundu INTEGER NOT NULL,
  UNIQUE (yol, ad)
);
CREATE TABLE IF NOT EXISTS link_kullanim (
  kurgu_id INTEGER NOT NULL REFERENCES link_kurgular(id) ON DELETE CASCADE,
  file_id INTEGER,
  content_id TEXT,
  bas_ms INTEGER NOT NULL,
  son_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_link_kullanim_kurgu ON link_kullanim(kurgu_id);
CREATE INDEX IF NOT EXISTS idx_link_kullanim_dosya ON link_kullanim(file_id);
CREATE INDEX IF NOT EXISTS idx_link_kullanim_icerik ON link_kullanim(content_id);
CREATE TABLE IF NOT EXISTS link_notlar (
  kurgu_id INTEGER NOT NULL REFERENCES link_kurgular(id) ON DELETE CASCADE,
  file_id INTEGER,
  content_id TEXT,
  an_ms INTEGER NOT NULL,
  metin TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_link_notlar_kurgu ON link_notlar(kurgu_id);
CREATE INDEX IF NOT EXISTS idx_link_notlar_dosya ON link_notlar(file_id);
CREATE INDEX IF NOT EXISTS idx_link_notlar_icerik ON link_notlar(content_id);
CREATE TRIGGER IF NOT EXISTS gecmis_kurgu AFTER INSERT ON link_kullanim
WHEN NOT EXISTS (
  SELECT 1 FROM gecmis
  WHERE tur = 'kurgu' AND alt = CAST(NEW.kurgu_id AS TEXT)
    AND (file_id = NEW.file_id OR (NEW.content_id IS NOT NULL AND content_id = NEW.content_id))
)
BEGIN
  INSERT INTO gecmis (content_id, file_id, tur, alt, deger, zaman)
  VALUES (NEW.content_id, NEW.file_id, 'kurgu', CAST(NEW.kurgu_id AS TEXT),
          (SELECT ad FROM link_kurgular WHERE id = NEW.kurgu_id),
          COALESCE((SELECT okundu FROM link_kurgular WHERE id = NEW.kurgu_id),
                   CAST(strftime('%s', 'now') AS INTEGER)));
END;
CREATE TRIGGER IF NOT EXISTS link_icerik AFTER UPDATE OF content_id ON files
WHEN NEW.content_id IS NOT NULL AND NEW.content_id IS NOT OLD.content_id
BEGIN
  UPDATE link_kullanim SET content_id = NEW.content_id
  WHERE file_id = NEW.id AND (content_id IS NULL OR content_id = OLD.content_id);
  UPDATE link_notlar SET content_id = NEW.content_id
  WHERE file_id = NEW.id AND (content_id IS NULL OR content_id = OLD.content_id);
END;
CREATE TRIGGER IF NOT EXISTS link_dosya_gitti AFTER DELETE ON files
BEGIN
  UPDATE link_kullanim SET file_id = NULL WHERE file_id = OLD.id;
  UPDATE link_notlar SET file_id = NULL WHERE file_id = OLD.id;
END;
)sql";

// link_icerik and link_dosya_gitti are attached to files, so dropping the link tables would not
// remove them; left behind, they would make a change of content_id or the deletion of a file fail
// on a missing table. Then the two tables that refer to link_kurgular go before it. The history
// loses only the rows of kind 'kurgu', which the first trigger wrote; every other kind stays. A
// catalogue from below version 58 gets these tables and loses them again in the same run, and IF
// EXISTS lets the step pass where some are absent.
constexpr std::string_view kStep59 = R"sql(
DROP TRIGGER IF EXISTS gecmis_kurgu;
DROP TRIGGER IF EXISTS link_icerik;
DROP TRIGGER IF EXISTS link_dosya_gitti;
DROP TABLE IF EXISTS link_notlar;
DROP TABLE IF EXISTS link_kullanim;
DROP TABLE IF EXISTS link_kurgular;
DELETE FROM gecmis WHERE tur = 'kurgu';
DELETE FROM settings WHERE key = 'link.dizgi_adlari';
DELETE FROM settings WHERE key = 'link.dizgi_izleri';
)sql";

// Camera markers get tables of their own; the point ranges that earlier
// builds stored for them (under their translated title) go.
constexpr std::string_view kStep60 = R"sql(
CREATE TABLE IF NOT EXISTS link_kamera_isaretleri (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  an_ms INTEGER NOT NULL,
  kamera TEXT NOT NULL,
  UNIQUE (file_id, an_ms)
);
CREATE TABLE IF NOT EXISTS link_kamera_bakilan (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  surum INTEGER NOT NULL
);
DELETE FROM clips
WHERE is_whole_file = 0 AND end_ms = start_ms
  AND title IN ('Kamera işareti', 'Camera marker', 'Kamera-Marker', 'Repère caméra',
                'カメラの目印', '카메라 표시');
DELETE FROM settings WHERE key = 'plugin.link.kamera_isaret_son_id';
)sql";

// Deleting a list deletes its boxes, but deleting a file only sets file_id to NULL: the box stays
// in the list under its name, empty again. The partial unique index allows a file once per list,
// so file 7 may be in lists 1 and 2 but not twice in list 1, while any number of empty boxes is
// allowed. The index on (liste_id, sira) is not unique, so boxes can share a position for a moment
// while they are being reordered. List names differ by more than ASCII case.
constexpr std::string_view kStep61 = R"sql(
CREATE TABLE IF NOT EXISTS cekim_listeleri (
  id INTEGER PRIMARY KEY,
  ad TEXT NOT NULL UNIQUE COLLATE NOCASE,
  sira INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  sablon TEXT
);
CREATE TABLE IF NOT EXISTS cekim_kutucuklari (
  id INTEGER PRIMARY KEY,
  liste_id INTEGER NOT NULL REFERENCES cekim_listeleri(id) ON DELETE CASCADE,
  sira INTEGER NOT NULL,
  ad TEXT NOT NULL,
  file_id INTEGER REFERENCES files(id) ON DELETE SET NULL
);
CREATE INDEX IF NOT EXISTS idx_kutucuk_liste ON cekim_kutucuklari(liste_id, sira);
CREATE INDEX IF NOT EXISTS idx_kutucuk_klip ON cekim_kutucuklari(file_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_kutucuk_liste_klip ON cekim_kutucuklari(liste_id, file_id)
  WHERE file_id IS NOT NULL;
)sql";

// Levels of -98 dB and below are measured again; the low-rate proxies and
// sidecar pictures that action cameras write beside a clip (.lrv, .thm, .glv)
// leave the library.
constexpr std::string_view kStep62 = R"sql(
UPDATE files SET audio_db = NULL, audio_peak = NULL WHERE audio_db <= -98;
UPDATE files SET deleted_at = CAST(strftime('%s', 'now') AS INTEGER)
WHERE deleted_at IS NULL AND substr(lower(file_name), -4) IN ('.lrv', '.thm', '.glv');
)sql";

// The length is 62 - 41 + 1 = 22, and the entry for step N must stand at position N - 41. That is
// why step 55 has an entry although its text is only a comment: without it, steps 56 to 62 would
// each move down by one and be stamped with the wrong version. The order also carries meaning
// between steps: 57 replaces a trigger that 56 made, and 59 removes what 58 created. No entry has
// a routine or sets its own version, so run_schema_steps executes each text and stamps the number
// itself.
constexpr std::array<SchemaStep, 22> kSteps = {{
    {41, kStep41}, {42, kStep42}, {43, kStep43}, {44, kStep44}, {45, kStep45}, {46, kStep46},
    {47, kStep47}, {48, kStep48}, {49, kStep49}, {50, kStep50}, {51, kStep51}, {52, kStep52},
    {53, kStep53}, {54, kStep54}, {55, kStep55}, {56, kStep56}, {57, kStep57}, {58, kStep58},
    {59, kStep59}, {60, kStep60}, {61, kStep61}, {62, kStep62},
}};

}  // namespace

// For step 56, schema_step starts with index 55, takes off the 40 steps of the first part and
// finds position 15 here, which is the entry numbered 56. Step 63 comes to 62 - 40 - 22 = 0, the
// first entry of the next part. The span only points at the array, which lives as long as the
// program, so references to its entries stay valid. This kSteps and the one in the first part do
// not clash, because each is in an unnamed namespace.
std::span<const SchemaStep> steps_41_to_62() { return kSteps; }

}  // namespace corvak::db::migration_steps_detail
