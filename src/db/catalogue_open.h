#pragma once
// Turning `corvak.db` into the live catalogue connection: a damaged file is
// set aside (never deleted, never overwritten), a file of a newer build is
// refused untouched, the connection gets its pragmas, the layout is migrated
// and refreshed, and the table-change hooks are installed. Also the fall-back
// catalogue that refuses every write, the extra read-only connections and the
// small inspection queries of the restore check.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/migration.h"
#include "db/search_rows.h"
#include "db/sqlite.h"

namespace corvak::db {

inline constexpr std::string_view kCatalogueFileName = "corvak.db";
// How long a statement of the catalogue connection waits for another connection.
inline constexpr int kCatalogueBusyTimeoutMs = 5000;
// Every file SQLite may keep beside the catalogue; all go with it when it is set aside.
inline constexpr std::string_view kCatalogueSidecars[] = {"-wal", "-shm", "-journal"};
inline constexpr std::string_view kSearchBodyVersionKey = "search.body_version";
inline constexpr std::int64_t kSearchBodyVersion = 9;
inline constexpr std::string_view kCatalogueUnavailable = "error.backend.catalog_unavailable";

// A refusal of a newer catalogue is told apart by its type; every other
// failure is a text that names what went wrong.
struct CatalogueOpenError {
  std::variant<std::string, YeniSurumKatalogu> cause;
  bool is_newer_catalogue() const { return std::holds_alternative<YeniSurumKatalogu>(cause); }
  std::string text() const;
};

struct OpenedCatalogue {
  Connection connection;
  std::optional<std::filesystem::path>
      set_aside;  // the damaged file moved away during this opening
};

// The start-up entry point: checks an existing file, sets it aside when it is
// damaged, and opens the catalogue at the path. `services` reach the
// migration steps that need other subsystems (none: those steps keep what is
// stored).
std::expected<OpenedCatalogue, CatalogueOpenError> set_aside_corrupt_catalogue(
    const std::filesystem::path& path, const MigrationServices& services = {});
std::expected<Connection, CatalogueOpenError> open_catalogue(
    const std::filesystem::path& path, const MigrationServices& services = {});
// Begins the soundness check of an existing catalogue file on a thread of its
// own, before anything else of the start-up, so that it runs while the window
// is made. The next `set_aside_corrupt_catalogue` of that path takes its
// verdict when the file and its log have not changed since, and checks again
// otherwise; it never acts on the file before the single-instance lock.
void check_catalogue_ahead(const std::filesystem::path& path);

// The path of the damaged file that this run's opening set aside, as text; set
// once per process (a later value is dropped), absent when nothing was set aside.
void publish_set_aside_catalogue(std::string text);
std::optional<std::string> set_aside_catalogue_text();

SqlResult<void> post_migration_refresh(Connection& db, std::int64_t previous_version);
// Never fails towards the caller: a failure is only logged.
void refresh_planner_statistics(Connection& db);

// An in-memory catalogue with the whole layout, no rows, and a trigger on
// every ordinary table that fails each write with "error.backend.catalog_unavailable".
Connection open_unusable_catalogue();

// Forgets preview copies whose file is gone; gives how many rows changed.
std::int64_t clear_missing_proxy_paths(Connection& db);

// A read-only connection to the live catalogue file for background readers.
std::expected<Connection, std::string> open_catalogue_connection();
// Read-only, no URI reading of the name, default busy time-out.
SqlResult<Connection> open_catalogue_read_only(const std::filesystem::path& path);

SqlResult<std::vector<std::string>> list_catalogue_tables(Connection& db);
SqlResult<std::vector<std::string>> list_table_columns(Connection& db, std::string_view table);

namespace catalogue_open_detail {
// Until the check begun ahead, if any, has given its verdict.
void wait_for_check_ahead();
// "Corvak-bozuk-YYYY-MM-DD-<seconds>" for a time in seconds since 1970.
std::string set_aside_stem(std::int64_t seconds);
// Where the set-aside name takes its time from; null restores the wall clock.
void set_clock_for_tests(std::int64_t (*clock)());
}  // namespace catalogue_open_detail

}  // namespace corvak::db
