/*
 * Raises a catalogue to the last numbered step and then makes sure of the tables outside those
 * steps. migrate_catalogue settles the target version and the backup before BEGIN, so a refusal
 * there leaves the stored layout as it was. The steps share one transaction, and old backups are
 * pruned only after it commits. The ensure functions run last, even when no step was due, and must
 * therefore cope with tables that already exist.
 */
#include "db/migration.h"

#include <atomic>
#include <optional>

#include "db/catalogue_functions.h"
#include "db/migration_backup.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::db {
namespace fs = std::filesystem;

std::string YeniSurumKatalogu::text() const {
  return "katalog daha yeni bir Corvak sürümüyle yazılmış (v" + std::to_string(surum) +
         ", bu sürüm v" + std::to_string(hedef) + "); dokunulmadı";
}

std::string YeniSurumKatalogu::diagnostic() const {
  return "YeniSurumKatalogu { surum: " + std::to_string(surum) +
         ", hedef: " + std::to_string(hedef) + " }";
}

std::string TargetVersionUnknown::text() const {
  return "bu sürümün katalog düzeni sürümü öğrenilemedi: " + cause.message;
}

std::string migration_error_text(const MigrationError& error) {
  // std::visit needs an overload for each alternative, so a new error type in MigrationError does
  // not compile until it has one here.
  struct Text {
    std::string operator()(const SqliteError& e) const { return e.message; }
    std::string operator()(const YeniSurumKatalogu& e) const { return e.text(); }
    std::string operator()(const TargetVersionUnknown& e) const { return e.text(); }
  };
  return std::visit(Text{}, error);
}

SqlResult<bool> table_has_column(Connection& db, std::string_view table, std::string_view column) {
  auto count = db.query_int64("SELECT COUNT(*) > 0 FROM pragma_table_info(?1) WHERE name = ?2",
                              table, column);
  if (!count) return std::unexpected(std::move(count).error());
  return *count != 0;
}

SqlResult<bool> files_has_column(Connection& db, std::string_view column) {
  return table_has_column(db, "files", column);
}

SqlResult<bool> export_items_has_column(Connection& db, std::string_view column) {
  return table_has_column(db, "export_items", column);
}

SqlResult<void> ensure_audio_trace_table(Connection& db) {
  if (auto made = db.exec(R"sql(
CREATE TABLE IF NOT EXISTS ses_izi (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  surum INTEGER NOT NULL,
  sure_ms INTEGER NOT NULL,
  ort_db REAL NOT NULL,
  tepe_db REAL NOT NULL,
  zarf BLOB NOT NULL,
  olaylar TEXT NOT NULL,
  dinleme TEXT
);)sql");
      !made) {
    return made;
  }
  // Traces of earlier builds lack the later columns; they come in this order.
  constexpr std::pair<std::string_view, std::string_view> kLater[] = {
      {"dalga", "ALTER TABLE ses_izi ADD COLUMN dalga BLOB;"},
      {"dalga_ms", "ALTER TABLE ses_izi ADD COLUMN dalga_ms INTEGER;"},
      {"sahne", "ALTER TABLE ses_izi ADD COLUMN sahne TEXT;"},
  };
  // SQLite's ADD COLUMN has no IF NOT EXISTS, so each column is looked up first. A table just
  // created above passes through here too, as its CREATE lists none of the three; one that has
  // only `dalga` gets the other two.
  for (const auto& [name, sql] : kLater) {
    auto present = table_has_column(db, "ses_izi", name);
    if (!present) return std::unexpected(std::move(present).error());
    if (*present) continue;
    if (auto added = db.exec(sql); !added) return added;
  }
  return {};
}

SqlResult<void> ensure_sense_tables(Connection& db) {
  // The DELETE has to follow the CREATE of its table, or it would fail on a new catalogue. It runs
  // on every pass and finds nothing once the answers are gone.
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS sense_etiket (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  anahtar TEXT NOT NULL,
  PRIMARY KEY (file_id, anahtar)
);
CREATE INDEX IF NOT EXISTS idx_sense_etiket_anahtar ON sense_etiket(anahtar);
CREATE TABLE IF NOT EXISTS sense_etiketlenen (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  surum TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sense_karar_izi (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  anahtar TEXT NOT NULL,
  oy_payi REAL,
  ort_marj REAL NOT NULL,
  puan REAL,
  surum TEXT NOT NULL,
  PRIMARY KEY (file_id, anahtar)
);
CREATE TABLE IF NOT EXISTS sense_olcum (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  soru TEXT NOT NULL,
  cevap TEXT NOT NULL,
  surum TEXT NOT NULL,
  zaman INTEGER NOT NULL,
  PRIMARY KEY (file_id, soru, surum)
);
DELETE FROM sense_olcum WHERE soru = 'sense_arac';
)sql");
}

SqlResult<void> ensure_analysis_failure_table(Connection& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS cozum_hatasi (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  kanal TEXT NOT NULL,
  sayi INTEGER NOT NULL DEFAULT 0,
  neden TEXT,
  son_at INTEGER,
  PRIMARY KEY (file_id, kanal)
);
)sql");
}

SqlResult<void> ensure_measurement_tables(Connection& db) {
  if (auto counters = db.exec(R"sql(
CREATE TABLE IF NOT EXISTS alfa_olcum (anahtar TEXT PRIMARY KEY, deger INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS alfa_olcum_gun (gun INTEGER PRIMARY KEY);
)sql");
      !counters) {
    return counters;
  }
  return db.exec(
      "CREATE TABLE IF NOT EXISTS alfa_olay (anahtar TEXT PRIMARY KEY, json TEXT NOT NULL);");
}

namespace {

// Never null, because the setter stores latest_schema_version instead, so the engine can call it
// unchecked. Being atomic, a swap and a read on different threads do not race.
std::atomic<SqlResult<std::int64_t> (*)()> g_target_version_source{latest_schema_version};

std::string version_text(std::int64_t version) {
  // Appending (not "v" + ...) keeps g++ 12's -Wrestrict false positive away.
  std::string text = "v";
  text += std::to_string(version);
  return text;
}

// Statements outside the numbered steps, each committed on its own.
SqlResult<void> ensure_unnumbered_tables(Connection& db) {
  if (auto done = ensure_audio_trace_table(db); !done) return done;
  if (auto done = ensure_sense_tables(db); !done) return done;
  if (auto done = ensure_analysis_failure_table(db); !done) return done;
  return ensure_measurement_tables(db);
}

}  // namespace

std::expected<void, MigrationError> migrate_catalogue(Connection& db, PreMigrationBackup backup,
                                                      const MigrationServices& services) {
  // Every catalogue connection passes here as it opens.
  CORVAK_TRY(register_catalogue_functions(db));
  auto found = db.user_version();
  if (!found) return std::unexpected(std::move(found).error());
  const std::int64_t version = *found;

  std::optional<std::int64_t> target;
  // SQLite reports 0 for a database whose version was never set. That leaves `target` empty, so
  // neither the newer-version check nor the backup applies, and the steps start at 1.
  if (version >= 1) {
    auto latest = g_target_version_source.load()();
    if (!latest) {
      const TargetVersionUnknown unknown{latest.error()};
      write_log_line(kLogError, unknown.text() + " \xE2\x80\x94 göç başlamadı, katalog " +
                                    version_text(version) + " olarak duruyor");
      return std::unexpected(unknown);
    }
    // Without this return the step range would be empty, and the tables outside the steps would
    // still be written into the newer catalogue.
    if (version > *latest) {
      const YeniSurumKatalogu newer{version, *latest};
      write_log_line(kLogError, newer.text());
      return std::unexpected(newer);
    }
    target = *latest;
  }

  const std::optional<fs::path> file =
      backup == PreMigrationBackup::Wanted ? catalogue_file_path(db) : std::nullopt;
  std::optional<fs::path> kept;
  // Copied before BEGIN, while the file still has its old layout, and only when a step is due. If
  // the copy fails, the run stops before a step has changed the catalogue.
  if (file && target && version < *target) {
    auto taken = take_pre_migration_backup(db, *file, version);
    if (!taken) {
      write_log_line(kLogError, taken.error().message + " \xE2\x80\x94 göç başlamadı, katalog " +
                                    version_text(version) + " olarak duruyor");
      return std::unexpected(std::move(taken).error());
    }
    kept = std::move(*taken);
  }

  CORVAK_TRY(db.exec("BEGIN"));
  // Starts at the step after the stored version: with 90 steps, version 88 asks for 89 to 90,
  // while version 90 gives the empty range 91 to 90.
  if (auto stepped = run_schema_steps(db, version + 1, kSchemaStepCount, services); !stepped) {
    (void)db.exec("ROLLBACK");
    write_log_line(kLogError, "şema göçü başarısız, geri sarıldı: " + stepped.error().message);
    return std::unexpected(std::move(stepped).error());
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    return std::unexpected(std::move(committed).error());
  }

  // `kept` is empty when no copy was taken. A bare file name has no parent folder to prune, and a
  // failed migration returns before this point, so it costs no older copy.
  if (file && file->has_parent_path()) prune_migration_backups(file->parent_path(), kept);

  // Runs after COMMIT: an error here is returned although the numbered steps stay committed, and
  // the next run tries these tables again.
  if (auto ensured = ensure_unnumbered_tables(db); !ensured) {
    return std::unexpected(std::move(ensured).error());
  }
  return {};
}

SqlResult<std::int64_t> latest_schema_version() {
  // Each numbered step stamps its number as it commits, so a catalogue this
  // build made or migrated ends at the last step. Building an empty
  // reference catalogue to learn that number cost every start tens of
  // milliseconds; the layout tests keep the two equal.
  return kSchemaStepCount;
}

namespace migration_detail {
void set_target_version_source_for_tests(SqlResult<std::int64_t> (*source)()) {
  g_target_version_source.store(source != nullptr ? source : latest_schema_version);
}
}  // namespace migration_detail

}  // namespace corvak::db
