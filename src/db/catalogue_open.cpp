#include "db/catalogue_open.h"

#include "db/catalogue_functions.h"
#include "db/concat.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <utility>

#include "db/change_notification.h"
#include "db/migration_backup.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "db/settings.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace fs = std::filesystem;

namespace corvak::db {

std::string CatalogueOpenError::text() const {
  if (const auto* newer = std::get_if<YeniSurumKatalogu>(&cause)) return newer->text();
  return std::get<std::string>(cause);
}

namespace {

constexpr std::string_view kConnectionSettings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA checkpoint_fullfsync = ON; "
    "PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536; PRAGMA temp_store = FILE; "
    "PRAGMA journal_size_limit = 67108864;";
constexpr int kBusyTimeoutMs = kCatalogueBusyTimeoutMs;
constexpr int kExtraBusyTimeoutMs = 2000;
constexpr int kSetAsideCandidates = 1000;

std::int64_t wall_clock_seconds() {
  const std::time_t now = std::time(nullptr);
  return now > 0 ? static_cast<std::int64_t>(now) : 0;
}
std::int64_t (*clock_source)() = wall_clock_seconds;

CatalogueOpenError failure(std::string text) { return CatalogueOpenError{std::move(text)}; }

// lstat: a dangling link at a sidecar's name still takes the name.
bool name_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.string() + std::string(suffix));
}

bool any_sidecar_at(const fs::path& path) {
  for (const std::string_view suffix : kCatalogueSidecars) {
    if (name_taken(with_suffix(path, suffix))) return true;
  }
  return false;
}

// The k-th free name of the set-aside series: neither it nor any of its
// sidecar names may exist.
fs::path set_aside_candidate(const fs::path& folder, const std::string& stem, int k) {
  return folder / (k == 0 ? stem + ".db" : concat(stem, "-", k, ".db"));
}

std::expected<void, CatalogueOpenError> move_sidecars(const fs::path& path,
                                                      const fs::path& candidate) {
  for (const std::string_view suffix : kCatalogueSidecars) {
    const fs::path from = with_suffix(path, suffix);
    if (!name_taken(from)) continue;
    if (auto moved = rename_no_replace(from, with_suffix(candidate, suffix)); !moved) {
      write_log_line(kLogError, concat("WAL kenara alınamadı: ", moved.error().message()));
      return std::unexpected(failure(concat("katalog günlüğü kenara alınamadı (", path.string(),
                                            "): ", moved.error().message())));
    }
  }
  return {};
}

std::expected<fs::path, CatalogueOpenError> set_aside_damaged(const fs::path& path) {
  write_log_line(kLogError, "katalog bozuk — kenara alınıyor, boş katalogla devam ediliyor");
  const std::string stem = catalogue_open_detail::set_aside_stem(clock_source());
  std::string why = "her aday ad kullanılmış";
  for (int k = 0; k < kSetAsideCandidates; ++k) {
    const fs::path candidate = set_aside_candidate(path.parent_path(), stem, k);
    if (any_sidecar_at(candidate)) continue;
    auto moved = rename_no_replace(path, candidate);
    if (moved) {
      if (auto sidecars = move_sidecars(path, candidate); !sidecars) {
        return std::unexpected(sidecars.error());
      }
      return candidate;
    }
    if (moved.error() == FsError::Kind::AlreadyExists) continue;
    why = moved.error().message();
    break;
  }
  write_log_line(kLogError, concat("bozuk katalog kenara alınamadı: ", why));
  return std::unexpected(
      failure(concat("bozuk katalog kenara alınamadı (", path.string(), "): ", why)));
}

// A journal or log with no catalogue beside it belongs to a file that is no
// longer there (a set-aside whose sidecar move failed, say); SQLite would
// replay it into the new catalogue, so it is moved out of the way first, and
// a new catalogue is never created while one remains.
std::expected<void, CatalogueOpenError> clear_orphan_sidecars(const fs::path& path) {
  if (!any_sidecar_at(path)) return {};
  const std::string stem = catalogue_open_detail::set_aside_stem(clock_source());
  for (int k = 0; k < kSetAsideCandidates; ++k) {
    const fs::path candidate = set_aside_candidate(path.parent_path(), stem, k);
    if (name_taken(candidate) || any_sidecar_at(candidate)) continue;
    if (auto moved = move_sidecars(path, candidate); !moved) return moved;
    write_log_line(kLogWarning, concat("katalogsuz kalmış günlük dosyaları kenara alındı: ",
                                       candidate.string()));
    break;
  }
  if (any_sidecar_at(path)) {
    return std::unexpected(failure(concat(
        "katalog yanında eski günlük dosyaları duruyor, yeni katalog açılmadı: ", path.string())));
  }
  return {};
}

enum class Soundness { Sound, Damaged };

// Whether the file starts the way every SQLite database does. A file that does
// not is damaged without asking SQLite: a connection to it would treat the
// journal or log beside it as its own and delete them, and they belong with
// the file that is set aside. An empty file is a new database.
bool lacks_database_header(const fs::path& path) {
  static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;  // unreadable: SQLite reports why, and the file stays
  std::string head(kHeader.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got == 0) return false;
  return got < kHeader.size() || head != kHeader;
}

// `logged`: a failed check is written to the log (the check ahead leaves that
// to the one made again at opening).
std::expected<Soundness, CatalogueOpenError> check_existing(const fs::path& path,
                                                            bool logged = true) {
  if (lacks_database_header(path)) return Soundness::Damaged;
  auto probe = Connection::open(path, OpenMode::ReadWriteCreate);
  if (!probe) {
    const int code = probe.error().code;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return Soundness::Damaged;
    return std::unexpected(
        failure(concat("katalog açılamadı (", path.string(), "): ", probe.error().message)));
  }
  // Closing the last connection would otherwise checkpoint the log into the
  // file: a damaged file is then set aside changed and without its log.
  // (immutable=1 would ignore the log and judge another database.)
  if (const int rc =
          sqlite3_db_config(probe->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      rc != SQLITE_OK) {
    return std::unexpected(failure(
        concat("katalog denetlenemedi (", path.string(), "): ", probe->last_error().message)));
  }
  (void)probe->set_busy_timeout(kBusyTimeoutMs);
  const QuickCheck check = quick_check_ok(*probe);
  switch (check.verdict) {
    case QuickCheckVerdict::Sound:
      return Soundness::Sound;
    case QuickCheckVerdict::Damaged:
      return Soundness::Damaged;
    case QuickCheckVerdict::Failed:
      break;
  }
  if (logged)
    write_log_line(kLogError, concat("katalog denetlenemedi, dokunulmadı: ", check.failure));
  return std::unexpected(
      failure(concat("katalog denetlenemedi (", path.string(), "): ", check.failure)));
}

// What tells a file that has not changed: a rewrite or a replacement moves
// at least one of these.
struct FileMark {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileMark&) const = default;
};

std::optional<FileMark> file_mark(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileMark{
      st.st_dev, st.st_ino, st.st_size,
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The catalogue and its log: a committed change the file has not yet seen is
// in the log. An empty log holds nothing, as no log does: the check itself
// leaves an empty one where the last run left none.
std::pair<std::optional<FileMark>, std::optional<FileMark>> catalogue_marks(const fs::path& path) {
  auto log = file_mark(with_suffix(path, "-wal"));
  if (log && log->size == 0) log.reset();
  return {file_mark(path), log};
}

// The soundness check begun while the window is being made: it reads the
// whole file, a few hundred milliseconds with a large library.
struct CheckAhead {
  fs::path path;
  std::pair<std::optional<FileMark>, std::optional<FileMark>> before;
  std::future<std::expected<Soundness, CatalogueOpenError>> verdict;
};

std::mutex g_ahead_mutex;
std::optional<CheckAhead> g_ahead;

// A sound verdict of the check ahead, when it was of this path and neither
// the file nor its log has changed since it began. Anything else is checked
// again at opening, as if no check had run ahead.
bool sound_ahead(const fs::path& path) {
  std::optional<CheckAhead> ahead;
  {
    std::lock_guard held(g_ahead_mutex);
    ahead.swap(g_ahead);
  }
  if (!ahead) return false;
  auto verdict = ahead->verdict.get();
  return ahead->path == path && verdict && *verdict == Soundness::Sound &&
         catalogue_marks(path) == ahead->before;
}

bool body_version_current(Connection& db) {
  const auto stored = read_setting(db, kSearchBodyVersionKey);
  if (!stored) return false;
  std::string_view digits = *stored;
  if (digits.starts_with('+')) digits.remove_prefix(1);  // an optional sign, as whole numbers allow
  std::int64_t version = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
      (stored->starts_with('+') && digits.starts_with('-'))) {
    return false;
  }
  return version >= kSearchBodyVersion;
}

}  // namespace

namespace catalogue_open_detail {

std::string set_aside_stem(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday);
  return concat("Corvak-bozuk-", std::string_view(date), "-", static_cast<std::int64_t>(t));
}

void wait_for_check_ahead() {
  std::lock_guard held(g_ahead_mutex);
  if (g_ahead) g_ahead->verdict.wait();
}

void set_clock_for_tests(std::int64_t (*clock)()) {
  clock_source = clock != nullptr ? clock : wall_clock_seconds;
}

}  // namespace catalogue_open_detail

std::expected<OpenedCatalogue, CatalogueOpenError> set_aside_corrupt_catalogue(
    const fs::path& path, const MigrationServices& services) {
  std::optional<fs::path> set_aside;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    auto soundness = sound_ahead(path)
                         ? std::expected<Soundness, CatalogueOpenError>(Soundness::Sound)
                         : check_existing(path);
    if (!soundness) return std::unexpected(soundness.error());
    if (*soundness == Soundness::Damaged) {
      auto moved = set_aside_damaged(path);
      if (!moved) return std::unexpected(moved.error());
      set_aside = *moved;
    }
  }
  if (!name_taken(path)) {
    if (auto cleared = clear_orphan_sidecars(path); !cleared) {
      return std::unexpected(cleared.error());
    }
  }
  auto db = open_catalogue(path, services);
  if (!db) return std::unexpected(db.error());
  return OpenedCatalogue{std::move(*db), std::move(set_aside)};
}

void check_catalogue_ahead(const fs::path& path) {
  std::lock_guard held(g_ahead_mutex);
  if (g_ahead) return;
  const auto before = catalogue_marks(path);
  // No file yet: nothing to check, and the opening makes a new one.
  if (!before.first) return;
  g_ahead = CheckAhead{
      path, before, std::async(std::launch::async, [path] { return check_existing(path, false); })};
}

std::expected<Connection, CatalogueOpenError> open_catalogue(const fs::path& path,
                                                             const MigrationServices& services) {
  auto sql_failure = [&](const SqliteError& e) {
    return std::unexpected(failure(concat("katalog (", path.string(), "): ", e.message)));
  };
  auto db = Connection::open(path, OpenMode::ReadWriteCreate);
  if (!db) return sql_failure(db.error());
  (void)db->set_busy_timeout(kBusyTimeoutMs);
  auto found = db->user_version();
  if (!found) return sql_failure(found.error());
  auto latest = latest_schema_version();
  if (!latest) return sql_failure(latest.error());
  if (*latest >= 1 && *found > *latest) {
    const YeniSurumKatalogu newer{*found, *latest};
    write_log_line(kLogError, newer.text());
    return std::unexpected(CatalogueOpenError{newer});
  }
  if (auto set = db->exec(kConnectionSettings); !set) return sql_failure(set.error());
  auto previous = db->user_version();
  if (!previous) return sql_failure(previous.error());
  if (auto migrated = migrate_catalogue(*db, PreMigrationBackup::Wanted, services); !migrated) {
    if (const auto* newer = std::get_if<YeniSurumKatalogu>(&migrated.error())) {
      return std::unexpected(CatalogueOpenError{*newer});
    }
    return std::unexpected(failure(migration_error_text(migrated.error())));
  }
  if (auto refreshed = post_migration_refresh(*db, *previous); !refreshed) {
    return sql_failure(refreshed.error());
  }
  refresh_planner_statistics(*db);
  install_change_hooks(*db);
  return std::move(*db);
}

SqlResult<void> post_migration_refresh(Connection& db, std::int64_t previous_version) {
  if (auto ensured = ensure_audio_trace_table(db); !ensured) return ensured;
  if (auto ensured = ensure_sense_tables(db); !ensured) return ensured;
  if (previous_version <= 26) {
    CORVAK_TRY(rebuild_search_index(db));
  }
  if (body_version_current(db)) return {};
  CORVAK_TRY(rebuild_search_index(db));
  return write_setting(db, kSearchBodyVersionKey, std::to_string(kSearchBodyVersion));
}

void refresh_planner_statistics(Connection& db) {
  // The mask asks for every table that needs it, not only those this
  // connection used; the limit keeps opening a large catalogue quick.
  if (auto done = db.exec("PRAGMA analysis_limit = 400; PRAGMA optimize = 0x10002;"); !done) {
    write_log_line(kLogWarning,
                   concat("planlayıcı istatistiği tazelenemedi: ", done.error().message));
  }
}

namespace {
SqlResult<std::vector<std::string>> first_column_texts(Statement& stmt) {
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return out;
    out.push_back(stmt.column_text(0));
  }
}
}  // namespace

namespace {

// Table names go into the trigger text quoted with every double quote doubled.
std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

SqlResult<Connection> build_unusable_catalogue() {
  auto db = Connection::open_in_memory();
  if (!db) return db;
  if (auto migrated = migrate_catalogue(*db, PreMigrationBackup::Wanted); !migrated) {
    return std::unexpected(SqliteError::generic(migration_error_text(migrated.error())));
  }
  std::vector<std::string> names;
  {
    auto tables = db->prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "AND coalesce(sql, '') NOT LIKE 'CREATE VIRTUAL TABLE%'");
    if (!tables) return std::unexpected(std::move(tables).error());
    auto listed = first_column_texts(*tables);
    if (!listed) return std::unexpected(std::move(listed).error());
    names = std::move(*listed);
  }
  static constexpr std::string_view kOperations[] = {"INSERT", "UPDATE", "DELETE"};
  for (std::size_t n = 0; n < names.size(); ++n) {
    for (const std::string_view operation : kOperations) {
      const std::string sql =
          concat("CREATE TEMP TRIGGER kullanilamaz_", n, "_", operation, " BEFORE ", operation,
                 " ON main.", quoted_identifier(names[n]),
                 " BEGIN "
                 "SELECT RAISE(ABORT, '",
                 kCatalogueUnavailable, "'); END;");
      if (auto made = db->exec(sql); !made) {
        write_log_line(kLogWarning, concat("kullanılamaz katalog tetikleyicisi (", names[n],
                                           "): ", made.error().message));
      }
    }
  }
  return db;
}

}  // namespace

Connection open_unusable_catalogue() {
  auto db = build_unusable_catalogue();
  if (db) return std::move(*db);
  write_log_line(kLogError, concat("kullanılamaz katalog kurulamadı: ", db.error().message));
  auto bare = Connection::open_in_memory();
  if (!bare) {
    write_log_line(kLogError, "bellek içi SQLite bağlantısı");
    std::abort();
  }
  return std::move(*bare);
}

std::int64_t clear_missing_proxy_paths(Connection& db) {
  struct Row {
    std::int64_t id;
    std::string proxy;
  };
  std::vector<Row> rows;
  {
    auto stmt = db.prepare("SELECT id, proxy_path FROM files WHERE proxy_path IS NOT NULL");
    SqliteError error;
    bool failed = !stmt;
    if (failed) error = stmt.error();
    while (!failed) {
      auto row = stmt->step();
      if (!row) {
        failed = true;
        error = row.error();
      } else if (!*row) {
        break;
      } else {
        rows.push_back({stmt->column_int64(0), stmt->column_text(1)});
      }
    }
    if (failed) {
      write_log_line(kLogWarning, concat("kopya yolları okunamadı: ", error.message));
      return 0;
    }
  }
  std::int64_t cleared = 0;
  for (const Row& row : rows) {
    struct stat st {};
    if (::stat(row.proxy.c_str(), &st) == 0) continue;
    if (db.execute("UPDATE files SET proxy_path = NULL WHERE id = ?1", row.id)) ++cleared;
  }
  return cleared;
}

std::expected<Connection, std::string> open_catalogue_connection() {
  auto db = open_catalogue_read_only(app_support_dir() / kCatalogueFileName);
  if (!db) return std::unexpected(db.error().message);
  (void)db->set_busy_timeout(kExtraBusyTimeoutMs);
  return std::move(*db);
}

SqlResult<Connection> open_catalogue_read_only(const fs::path& path) {
  auto db = Connection::open(path, OpenMode::ReadOnly, UriNames::Refused);
  if (!db) return db;
  (void)db->set_busy_timeout(kBusyTimeoutMs);
  CORVAK_TRY(register_catalogue_functions(*db));
  return db;
}

SqlResult<std::vector<std::string>> list_catalogue_tables(Connection& db) {
  auto stmt = db.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  return first_column_texts(*stmt);
}

SqlResult<std::vector<std::string>> list_table_columns(Connection& db, std::string_view table) {
  auto stmt = db.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, table));
  return first_column_texts(*stmt);
}

namespace {
std::mutex set_aside_mutex;
std::optional<std::string> set_aside_text;
}  // namespace

void publish_set_aside_catalogue(std::string text) {
  std::lock_guard lock(set_aside_mutex);
  if (!set_aside_text) set_aside_text = std::move(text);
}

std::optional<std::string> set_aside_catalogue_text() {
  std::lock_guard lock(set_aside_mutex);
  return set_aside_text;
}

}  // namespace corvak::db
