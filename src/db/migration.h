#pragma once
// The migration engine: brings the catalogue on a connection from whatever
// layout version it carries in PRAGMA user_version to the version this build
// produces, in one transaction, after a verified copy of the file as it was.
// A catalogue of a newer build is refused and left untouched. After every run
// the tables that live outside the numbered steps are made sure of.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "db/migration_steps.h"
#include "db/sqlite.h"

namespace corvak::db {

// The refusal of a catalogue written by a newer build.
struct YeniSurumKatalogu {
  std::int64_t surum = 0;  // the version found in the file
  std::int64_t hedef = 0;  // the version this build produces
  // "katalog daha yeni bir Corvak sürümüyle yazılmış (v91, bu sürüm v90); dokunulmadı"
  std::string text() const;
  // "YeniSurumKatalogu { surum: 91, hedef: 90 }"
  std::string diagnostic() const;
  bool operator==(const YeniSurumKatalogu&) const = default;
};

// This build could not learn its own target version (the in-memory reference
// run failed). Not a refusal of the catalogue: nothing is known against it.
struct TargetVersionUnknown {
  SqliteError cause;
  std::string text() const;
  bool operator==(const TargetVersionUnknown&) const = default;
};

using MigrationError = std::variant<SqliteError, YeniSurumKatalogu, TargetVersionUnknown>;
std::string migration_error_text(const MigrationError& error);

enum class PreMigrationBackup { Wanted, NotWanted };

// Runs the engine on the connection's main database. A wanted backup (and the
// pruning of old ones) happens only when the main database is a file. Errors:
// the failing statement's SQLite error, the refusal, the unknown target, or a
// SQLITE_ERROR whose message is the engine's own (backup failures).
std::expected<void, MigrationError> migrate_catalogue(Connection& db, PreMigrationBackup backup,
                                                      const MigrationServices& services = {});

// The layout version this build produces: the number of its last step.
SqlResult<std::int64_t> latest_schema_version();

// Whether pragma_table_info of the table lists the column.
SqlResult<bool> table_has_column(Connection& db, std::string_view table, std::string_view column);
SqlResult<bool> files_has_column(Connection& db, std::string_view column);
SqlResult<bool> export_items_has_column(Connection& db, std::string_view column);

// Tables that no numbered step makes; each creates what is missing and is
// safe to run at any time.
SqlResult<void> ensure_audio_trace_table(Connection& db);
// The four sense tables, then the answers to the retired question "sense_arac" go.
SqlResult<void> ensure_sense_tables(Connection& db);
SqlResult<void> ensure_analysis_failure_table(Connection& db);
SqlResult<void> ensure_measurement_tables(Connection& db);

namespace migration_detail {
// Where the engine learns its target version; tests make it fail. Null
// restores latest_schema_version.
void set_target_version_source_for_tests(SqlResult<std::int64_t> (*source)());
}  // namespace migration_detail

}  // namespace corvak::db
