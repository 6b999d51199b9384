/*
 * Makes a full copy of the catalogue before its layout changes, proves the copy usable and later
 * deletes older ones. A copy already there for the same version is reused if it verifies;
 * otherwise VACUUM INTO writes a new one, which loses its embeddings, is verified in that final
 * form and then flushed to disk. The version number in the file name ties the two halves together:
 * the backup path writes it, and the parser reads it back so that pruning can rank the copies.
 */
#include "db/migration_backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>

#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::db {
namespace fs = std::filesystem;

namespace {

// Metadata readable with links followed, the way the backup rules ask.
bool entry_exists(const fs::path& path, struct stat* out = nullptr) {
  struct stat st {};
  // Any stat failure counts as absent, so a dangling link or an unreadable folder gives false just
  // as a missing file does.
  if (::stat(path.c_str(), &st) != 0) return false;
  if (out != nullptr) *out = st;
  return true;
}

std::string nanoseconds_now() {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

std::optional<fs::path> catalogue_file_path(Connection& db) {
  auto file = db.query_optional_text("SELECT file FROM pragma_database_list WHERE name='main'");
  if (!file || !*file || (*file)->empty()) return std::nullopt;
  return fs::path(**file);
}

QuickCheck quick_check_ok(Connection& db) {
  auto text = db.query_optional_text("PRAGMA quick_check");
  if (!text) {
    const int code = text.error().code;
    // These two codes speak about the file itself; any other error, such as a busy database,
    // leaves its state unknown and goes back with its text.
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return {QuickCheckVerdict::Damaged, {}};
    return {QuickCheckVerdict::Failed, text.error().message};
  }
  if (*text && **text == "ok") return {QuickCheckVerdict::Sound, {}};
  return {QuickCheckVerdict::Damaged, {}};
}

bool verify_catalogue_backup(const fs::path& path, std::int64_t expected_version) {
  struct stat st {};
  if (!entry_exists(path, &st) || !S_ISREG(st.st_mode)) return false;
  auto db = Connection::open(path, OpenMode::ReadOnly);
  if (!db) return false;
  auto version = db->user_version();
  // The version sits in the database header, so a copy of another version is turned down before
  // the page scan.
  if (!version || *version != expected_version) return false;
  return quick_check_ok(*db).verdict == QuickCheckVerdict::Sound;
}

void strip_embeddings_from_backup(const fs::path& path) {
  auto warn = [](const SqliteError& error) {
    write_log_line(kLogWarning, "yedekten gömmeler atılamadı (yedek tam kaldı): " + error.message);
  };
  auto db = Connection::open(path, OpenMode::ReadWrite);
  if (!db) return warn(db.error());
  // Catalogues below version 20 have no such table, and the DELETE would fail on them.
  auto has_table = db->query_int64(
      "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = 'embeddings'");
  if (!has_table) return warn(has_table.error());
  if (*has_table == 0) return;
  // DELETE only frees pages inside the file; the VACUUM after it gives them back. The in-memory
  // journal keeps a rollback file from appearing beside the backup.
  if (auto done = db->exec("PRAGMA journal_mode = MEMORY; DELETE FROM embeddings; VACUUM;");
      !done) {
    warn(done.error());
  }
}

fs::path migration_backup_path(const fs::path& folder, std::int64_t version) {
  return folder / (std::string(kMigrationBackupPrefix) + std::to_string(version) + ".db");
}

SqlResult<fs::path> take_pre_migration_backup(Connection& db, const fs::path& catalogue_file,
                                              std::int64_t version) {
  const fs::path folder = catalogue_file.parent_path();
  const std::string n = std::to_string(version);
  fs::path backup = migration_backup_path(folder, version);
  if (entry_exists(backup)) {
    // A run that failed after taking its backup is followed by one that finds it.
    if (verify_catalogue_backup(backup, version)) return backup;
    write_log_line(kLogWarning, "göç öncesi yedeğin adında geçersiz bir şey var (v" + n +
                                    "); dokunulmadı, yeni adla alınıyor");
    // For version 57 this gives Corvak-goc-oncesi-v57-{nanoseconds}.db, which the parser still
    // reads as 57.
    backup = folder / (std::string(kMigrationBackupPrefix) + n + "-" + nanoseconds_now() + ".db");
  }

  // The path is bound as it is, so a folder name with a quote or with bytes
  // that are not UTF-8 still names the folder it is.
  const bool existed = entry_exists(backup);
  // VACUUM cannot run inside a transaction, so the caller must have none open on db. It also
  // refuses a target that already has content.
  if (auto copied = db.execute("VACUUM INTO ?1", backup.native()); !copied) {
    // Only a copy this run began is removed; someone else's file stays.
    if (!existed) remove_path(backup);
    return std::unexpected(
        SqliteError::generic("göç öncesi yedek alınamadı: " + copied.error().message));
  }
  strip_embeddings_from_backup(backup);
  if (!verify_catalogue_backup(backup, version)) {
    return std::unexpected(
        SqliteError::generic("göç öncesi yedek doğrulanamadı: " + backup.string()));
  }
  sync_path_durably(backup);
  write_log_line(kLogInfo, "göç öncesi yedek alındı (v" + n + ")");
  return backup;
}

std::optional<std::int64_t> parse_migration_backup_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".db";
  // Prefix and suffix take 19 and 3 bytes, so a length of at least 22 keeps them from overlapping
  // and the subtraction below from wrapping round.
  if (name.size() <= 21 || !name.starts_with(kMigrationBackupPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view middle = name.substr(
      kMigrationBackupPrefix.size(), name.size() - kMigrationBackupPrefix.size() - kSuffix.size());
  // Cuts off the nanosecond suffix: "57-123" becomes "57". A text that starts with "-" becomes
  // empty and is refused below.
  middle = middle.substr(0, middle.find('-'));
  // from_chars takes a leading "-" but not a "+".
  if (middle.starts_with('+')) {
    middle.remove_prefix(1);
    if (middle.starts_with('-') || middle.starts_with('+')) return std::nullopt;
  }
  if (middle.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), value);
  // Refuses trailing characters, as in "57x", and numbers too large for 64 bits.
  if (ec != std::errc{} || end != middle.data() + middle.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<MigrationBackupEntry>> migration_backups_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<MigrationBackupEntry> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (auto version = parse_migration_backup_name(name)) found.push_back({*version, it->path()});
  }
  return found;
}

void prune_migration_backups(const fs::path& folder, const std::optional<fs::path>& keep) {
  auto found = migration_backups_in(folder);
  if (!found) return;
  std::vector<MigrationBackupEntry> entries = std::move(*found);
  std::size_t stay = kMigrationBackupsKept;
  if (keep) {
    const auto kept = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
      return entry.path.filename() == keep->filename();
    });
    if (kept != entries.end()) {
      // The kept backup leaves the candidates and takes one of the three places. With versions 60,
      // 57, 50, 40 and 30 and 50 kept, 60 and 57 stay while 40 and 30 go.
      entries.erase(kept);
      stay = kMigrationBackupsKept - 1;
    }
  }
  if (entries.size() <= stay) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.version > b.version; });
  for (std::size_t i = stay; i < entries.size(); ++i) {
    const std::string n = std::to_string(entries[i].version);
    std::error_code ec;
    // remove returns false without an error when the file is already gone.
    if (fs::remove(entries[i].path, ec) && !ec) {
      write_log_line(kLogInfo, "eskimiş göç yedeği silindi (v" + n + ")");
    } else {
      const std::string why = ec ? ec.message() : "dosya yok";
      write_log_line(kLogWarning, "göç yedeği silinemedi (v" + n + "): " + why);
    }
  }
}

}  // namespace corvak::db
