#pragma once
// The copy of a catalogue taken before its migration, its verification, and
// the pruning that keeps only the newest few beside the catalogue file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::db {

inline constexpr std::string_view kMigrationBackupPrefix = "Corvak-goc-oncesi-v";
inline constexpr std::size_t kMigrationBackupsKept = 3;

// The file of the connection's main database; nothing for an in-memory or
// temporary database or when the query fails.
std::optional<std::filesystem::path> catalogue_file_path(Connection& db);

enum class QuickCheckVerdict { Sound, Damaged, Failed };
struct QuickCheck {
  QuickCheckVerdict verdict = QuickCheckVerdict::Failed;
  std::string failure;  // the error's text when the check itself failed
};
// PRAGMA quick_check: sound when the first row is exactly "ok"; damaged for any
// other text or a SQLITE_CORRUPT / SQLITE_NOTADB failure; failed otherwise.
QuickCheck quick_check_ok(Connection& db);

// A regular file (links followed) that opens read-only, carries the expected
// user_version and passes the quick check.
bool verify_catalogue_backup(const std::filesystem::path& path, std::int64_t expected_version);

// Drops every stored vector from a fresh copy of the catalogue and shrinks it.
// Problems are logged; the caller keeps the copy as it stands.
void strip_embeddings_from_backup(const std::filesystem::path& path);

// "Corvak-goc-oncesi-v{version}.db" in the folder.
std::filesystem::path migration_backup_path(const std::filesystem::path& folder,
                                            std::int64_t version);

// Takes (or reuses) the verified copy of the catalogue at `catalogue_file`
// before migrating from `version`; returns its path, or the reason as a
// SQLITE_ERROR. Runs VACUUM INTO on the catalogue's own connection.
SqlResult<std::filesystem::path> take_pre_migration_backup(
    Connection& db, const std::filesystem::path& catalogue_file, std::int64_t version);

// The version N of a migration-backup name: "Corvak-goc-oncesi-v" + text +
// ".db", longer than 21 bytes, the text cut at its first "-" being a decimal
// 64-bit integer with an optional sign. Nothing for any other name.
std::optional<std::int64_t> parse_migration_backup_name(std::string_view file_name);

struct MigrationBackupEntry {
  std::int64_t version = 0;
  std::filesystem::path path;
};
// Migration backups of a folder in listing order; nothing when it cannot be
// listed. Entries that cannot be read are skipped.
std::optional<std::vector<MigrationBackupEntry>> migration_backups_in(
    const std::filesystem::path& folder);

// Keeps the newest three (the kept one and two more, when given) and deletes
// the rest, logging each. Never fails.
void prune_migration_backups(const std::filesystem::path& folder,
                             const std::optional<std::filesystem::path>& keep);

}  // namespace corvak::db
