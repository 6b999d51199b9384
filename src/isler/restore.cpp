/*
 * Puts a backup in the live catalogue's place so that a failure at any stage leads back towards
 * the catalogue that was there. The backup is fetched, checked and migrated as a candidate file
 * beside the live one; then the live catalogue is archived and closed, the files change names, and
 * the result is opened. Before the exchange a failure just drops the candidate; after it, the
 * previous catalogue is renamed back and reopened. The mutation flag is held throughout, the
 * catalogue lock from the migration on. Files that an interrupted run leaves behind have fixed
 * names or prefixes, by which the clean-up finds them.
 */
#include "isler/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "db/catalogue_open.h"
#include "db/change_notification.h"
#include "db/migration.h"
#include "db/migration_backup.h"
#include "db/savepoint.h"
#include "db/settings.h"
#include "isler/snapshots.h"
#include "isler/swap.h"
#include "platform/volume_answers.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "scan/catalogue_bridge.h"
#include "search/state_reader.h"

namespace corvak::isler {
namespace fs = std::filesystem;

namespace {

// These four texts all tell the user that the current catalogue stays as it is, so they may only
// be returned before the exchange of the files begins.
constexpr std::string_view kSourceUnreadable =
    "Yedek dosyası okunamıyor; mevcut katalogun olduğu gibi duruyor.";
constexpr std::string_view kSourceDamaged =
    "Yedek dosyası bozuk ya da okunamıyor; mevcut katalogun olduğu gibi duruyor.";
constexpr std::string_view kNotMigratable =
    "Bu yedek bu Corvak sürümüne taşınamadı; mevcut katalogun olduğu gibi duruyor.";
constexpr std::string_view kIncomplete =
    "Bu dosya eksik bir Corvak kataloğu; mevcut katalogun olduğu gibi duruyor.";

// Settings whose value comes from the catalogue being replaced, not from the backup. The array's
// size has to follow the list: a larger number would leave empty keys at the end, which would then
// be read and written like the others.
constexpr std::array<std::string_view, 30> kCarriedSettings = {"alpha.measurement",
                                                               "alpha.measurement_id",
                                                               "alpha.measurement_sent_at",
                                                               "updates.check_enabled",
                                                               "updates.prompt_dismissed",
                                                               "updates.last_check_time",
                                                               "updates.available",
                                                               "ui.tema",
                                                               "ui.textSize",
                                                               "ui.cardSize",
                                                               "ui.space_odak",
                                                               "playback.muted",
                                                               "disk.bildirim",
                                                               "is.bildirim",
                                                               "playback.loop",
                                                               "preview.speech_text",
                                                               "filmstrip.background",
                                                               "makine.duraklatilan",
                                                               "search.quality",
                                                               "speech.quality",
                                                               "lenvor.zoom",
                                                               "sense.download_info_hidden",
                                                               "search.sense_info_hidden",
                                                               "olcum.isitma",
                                                               "olcum.kopya",
                                                               "preview.lut",
                                                               "kare.klasor",
                                                               "eslik.kapsam",
                                                               "cekim.pencere",
                                                               "cekim.acik"};

std::mutex g_hook_mutex;
std::function<void(int)> g_step_hook;

// The hook is copied under the mutex and called after it is released, so a hook may itself call
// set_step_hook without a deadlock. With no hook set, a step does nothing.
void step(int n) {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_step_hook;
  }
  if (hook) hook(n);
}

std::string structured(std::string_view key) { return error_key_message(key); }

// A link counts as itself, so one whose target is gone still exists here, where fs::exists would
// say no.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

// What travels from the old catalogue to the restored one. A setting without a value means the key
// was absent, which is carried over as well.
struct CarriedData {
  std::vector<std::pair<std::string, std::optional<std::string>>> settings;
  std::vector<std::pair<std::string, std::int64_t>> measurements;
  std::vector<std::int64_t> days;
};

// Has to run while the slot still holds the live catalogue. The two measurement tables are taken
// together or not at all: if either cannot be prepared or a row fails, both lists stay empty
// instead of holding a part.
CarriedData remember_carried(db::Connection& live) {
  CarriedData carried;
  for (auto key : kCarriedSettings)
    carried.settings.emplace_back(std::string(key), db::read_setting(live, key));
  auto rows = live.prepare("SELECT anahtar, deger FROM alfa_olcum");
  auto days = live.prepare("SELECT gun FROM alfa_olcum_gun");
  if (rows && days) {
    std::vector<std::pair<std::string, std::int64_t>> m;
    std::vector<std::int64_t> d;
    bool ok = true;
    for (;;) {
      auto more = rows->step();
      if (!more) {
        ok = false;
        break;
      }
      if (!*more) break;
      m.emplace_back(rows->column_text(0), rows->column_int64(1));
    }
    for (; ok;) {
      auto more = days->step();
      if (!more) {
        ok = false;
        break;
      }
      if (!*more) break;
      d.push_back(days->column_int64(0));
    }
    if (ok) {
      carried.measurements = std::move(m);
      carried.days = std::move(d);
    }
  }
  return carried;
}

// Makes the restored catalogue agree with the carried data, absences included. If the old
// catalogue had no "ui.tema" and the backup has one, the backup's row is deleted; if both have
// one, the old catalogue's value wins.
db::SqlResult<void> write_carried(db::Connection& db, const CarriedData& carried) {
  for (const auto& [key, value] : carried.settings) {
    auto done =
        value ? db.execute(
                    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE "
                    "SET value = excluded.value",
                    key, *value)
              : db.execute("DELETE FROM settings WHERE key = ?1", key);
    if (!done) return done;
  }
  // Emptied first, because the backup may hold the same keys and the plain INSERTs below would
  // then fail on the primary key.
  if (auto cleared = db.exec("DELETE FROM alfa_olcum; DELETE FROM alfa_olcum_gun;"); !cleared)
    return cleared;
  for (const auto& [key, value] : carried.measurements) {
    if (auto done =
            db.execute("INSERT INTO alfa_olcum (anahtar, deger) VALUES (?1, ?2)", key, value);
        !done)
      return done;
  }
  for (auto day : carried.days) {
    if (auto done = db.execute("INSERT INTO alfa_olcum_gun (gun) VALUES (?1)", day); !done)
      return done;
  }
  return {};
}

// Does not report failure to its caller: the restored catalogue stays in use, and the worst case
// is handled here by switching the two consents off.
void carry_consents_into_restored_catalogue(const CarriedData& carried, db::Connection& db) {
  std::optional<db::SqliteError> failure;
  bool savepoint_open = false;
  // A backup may lack these tables, and write_carried deletes from and inserts into the first two,
  // so they are made before the savepoint opens.
  if (auto made = db.exec("CREATE TABLE IF NOT EXISTS alfa_olcum (anahtar TEXT PRIMARY KEY, deger "
                          "INTEGER NOT NULL);"
                          "CREATE TABLE IF NOT EXISTS alfa_olcum_gun (gun INTEGER PRIMARY KEY);");
      !made) {
    failure = made.error();
  } else if (auto made2 = db.exec("CREATE TABLE IF NOT EXISTS alfa_olay (anahtar TEXT PRIMARY KEY, "
                                  "json TEXT NOT NULL)");
             !made2) {
    failure = made2.error();
  } else if (auto opened = db::open_savepoint(db); !opened) {
    failure = opened.error();
  } else {
    savepoint_open = true;
    if (auto written = write_carried(db, carried); !written) {
      failure = written.error();
      // Takes back the settings and rows written so far, so that a half-carried mixture does not
      // remain.
      db::rollback_savepoint(db);
    } else if (auto released = db::release_savepoint(db); !released) {
      failure = released.error();
    }
  }
  (void)savepoint_open;
  if (!failure) return;
  write_log_line(kLogError, "izinler geri yüklenen kataloğa yazılamadı, kapalıya çekiliyor: " +
                                failure->message);
  // Without this the backup's own answers would take effect, and a consent withdrawn since the
  // backup was made would be on again. Both keys are therefore set to "0".
  for (const char* key : {"alpha.measurement", "updates.check_enabled"}) {
    (void)db.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
        "excluded.value",
        key, "0");
  }
  (void)db.exec("DELETE FROM alfa_olcum; DELETE FROM alfa_olcum_gun;");
}

// An empty catalogue taken through this build's migrations shows the schema the build expects, so
// no separate list of tables, triggers and views has to be kept up to date.
db::SqlResult<db::Connection> open_reference_catalogue() {
  auto ref = db::Connection::open_in_memory();
  if (!ref) return ref;
  if (auto migrated = db::migrate_catalogue(*ref, db::PreMigrationBackup::NotWanted); !migrated) {
    return std::unexpected(db::SqliteError::generic(db::migration_error_text(migrated.error())));
  }
  return ref;
}

// (type, name) -> sql of every trigger and view.
db::SqlResult<std::map<std::pair<std::string, std::string>, std::string>> schema_objects(
    db::Connection& db) {
  auto stmt = db.prepare(
      "SELECT type, name, coalesce(sql, '') FROM sqlite_master WHERE type IN ('trigger', 'view')");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::map<std::pair<std::string, std::string>, std::string> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    out[{stmt->column_text(0), stmt->column_text(1)}] = stmt->column_text(2);
  }
  return out;
}

// Names in a DROP statement cannot be bound as parameters, and these come from the backup file. An
// inner quote is doubled: a"b becomes "a""b".
std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

std::expected<void, std::string> sync_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto synced = sync_file_durably(fd);
  ::close(fd);
  return synced;
}

// Writes under a temporary name in the target's folder, syncs, then renames, so the target's name
// never shows a half-written file. A leftover temporary is removed first, because copy_file
// without options refuses an existing target.
std::expected<void, std::string> copy_file_into_place(const fs::path& from, const fs::path& to) {
  const fs::path temp = with_suffix(to, ".kopya-gecici");
  std::error_code ec;
  fs::remove(temp, ec);
  if (!fs::copy_file(from, temp, ec) || ec) {
    fs::remove(temp, ec);
    return std::unexpected(os_error_text(ec ? ec.value() : EIO));
  }
  make_private(temp);
  if (auto synced = sync_file(temp); !synced) {
    fs::remove(temp, ec);
    return std::unexpected(synced.error());
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    // Saved at once, since the removal below may change errno before the text is made.
    const int e = errno;
    fs::remove(temp, ec);
    return std::unexpected(os_error_text(e));
  }
  return {};
}

// The previous catalogue set aside during the exchange goes back to its name.
void restore_previous_aside(const fs::path& live) {
  const fs::path aside = previous_aside_path(live);
  if (exists_no_follow(aside)) (void)::rename(aside.c_str(), previous_catalogue_path(live).c_str());
}

// Order matters: the previous catalogue has to leave its name before the older one set aside can
// return to it.
std::expected<void, std::string> put_previous_catalogue_back(const fs::path& live) {
  const fs::path previous = previous_catalogue_path(live);
  if (!exists_no_follow(previous)) return std::unexpected(std::string("önceki katalog yok"));
  std::error_code ec;
  // A -wal or -shm still beside the live name belongs to the file being replaced, and SQLite must
  // not find it next to another database.
  fs::remove(with_suffix(live, "-wal"), ec);
  fs::remove(with_suffix(live, "-shm"), ec);
  if (::rename(previous.c_str(), live.c_str()) != 0) return std::unexpected(os_error_text(errno));
  restore_previous_aside(live);
  return {};
}

// Always leaves something in the slot, which callers reach while it holds an empty in-memory
// catalogue. If the file turns out corrupt and is set aside, that is logged, the connection the
// opening gave is used and the call succeeds; only a failed opening puts the unusable catalogue
// there and returns an error.
std::expected<void, std::string> reopen_previous_catalogue(db::Connection& slot,
                                                           const fs::path& live) {
  auto opened = db::set_aside_corrupt_catalogue(live);
  if (opened) {
    if (opened->set_aside) {
      write_log_line(kLogError, "önceki katalog da bozuk çıktı, kenara alındı: " +
                                    text_of(*opened->set_aside));
    }
    slot = std::move(opened->connection);
    db::clear_changed_file_log();
    return {};
  }
  write_log_line(kLogError, "önceki katalog yeniden açılamadı: " + opened.error().text());
  slot = db::open_unusable_catalogue();
  db::clear_changed_file_log();
  return std::unexpected(structured(db::kCatalogueUnavailable));
}

// Steps 6 to 9 on the backup's local copy: its checks and its copy into `into`.
std::expected<void, std::string> copy_backup_checked(const fs::path& source, const fs::path& into) {
  step(6);
  auto src = open_foreign_catalogue(source, db::OpenMode::ReadOnly);
  if (!src) return std::unexpected(std::string(kSourceUnreadable));
  step(7);
  if (db::quick_check_ok(*src).verdict != db::QuickCheckVerdict::Sound)
    return std::unexpected(std::string(kSourceDamaged));
  step(8);
  // VACUUM INTO refuses a target that already has content, so leftovers go first. It writes one
  // self-contained database file, without a -wal of its own.
  remove_catalogue_files(into);
  step(9);
  if (auto copied = src->execute("VACUUM INTO ?1", into.string()); !copied) {
    remove_catalogue_files(into);
    return std::unexpected("Yedek kopyalanamadı: " + copied.error().message);
  }
  make_private(into);
  return {};
}

// The backup checked and copied to the candidate's name. Only its bytes are
// read on its volume, the watched way (fetch_catalogue_file): SQLite opens
// the local copy alone. Both go to names of their own first: a copy left
// behind on a volume that does not answer removes what it wrote when it
// comes back, and never touches the candidate of a later restore.
std::expected<void, std::string> read_backup_locally(const fs::path& source,
                                                     const fs::path& candidate) {
  step(5);
  static std::atomic<unsigned> made{0};
  // The process id and a counter keep the names of two runs, or two calls in one run, apart. With
  // process 4711 the first call writes .corvak.db.geri-yukleme-gecici.4711-1, and the fetched copy
  // adds .kaynak to that.
  const fs::path own =
      with_suffix(candidate, "." + std::to_string(::getpid()) + "-" + std::to_string(++made));
  const fs::path fetched_copy = with_suffix(own, ".kaynak");
  if (auto fetched = fetch_catalogue_file(source, fetched_copy); !fetched)
    return std::unexpected(fetched.error());
  // Wrapped in a lambda so that success and both failures pass the removal of the fetched copy
  // below.
  auto copied = [&]() -> std::expected<void, std::string> {
    if (auto summary = inspect_catalogue_file(fetched_copy); !summary)
      return std::unexpected(summary.error());
    return copy_backup_checked(fetched_copy, own);
  }();
  remove_catalogue_copy(fetched_copy);
  if (!copied) {
    remove_catalogue_files(own);
    return std::unexpected(copied.error());
  }
  // Also clears sidecars of an earlier candidate, which would otherwise stand beside the file that
  // now takes the name.
  remove_catalogue_files(candidate);
  if (::rename(own.c_str(), candidate.c_str()) != 0) {
    const int e = errno;
    remove_catalogue_files(own);
    return std::unexpected("Yedek kopyalanamadı: " + os_error_text(e));
  }
  return {};
}

}  // namespace

namespace restore_detail {
// An empty function removes the hook. A step that has already copied the old hook may still call
// it after this returns.
void set_step_hook(std::function<void(int)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_step_hook = std::move(hook);
}
}  // namespace restore_detail

fs::path live_catalogue_path() { return app_support_dir() / std::string(db::kCatalogueFileName); }

// For corvak.db the name is .corvak.db.geri-yukleme-gecici. It lies in the live catalogue's folder
// so that the final rename stays on one volume, and it depends on the live path alone, so the
// clean-up after an interruption finds it again.
fs::path restore_temp_path(const fs::path& live) {
  std::string name = live.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "corvak.db";
  return live.parent_path() / ("." + name + ".geri-yukleme-gecici");
}

fs::path previous_catalogue_path(const fs::path& live) {
  return live.parent_path() / std::string(kPreviousCatalogueName);
}

// The second, hidden place for the older previous catalogue while a new one is being made. Whoever
// moves a file here must later either rename it back or delete it.
fs::path previous_aside_path(const fs::path& live) {
  return live.parent_path() / ("." + std::string(kPreviousCatalogueName) + ".geri-yukleme-eski");
}

// Errors are ignored, and a missing file is not one. The sidecars go along because SQLite would
// pair a leftover with the next database at the same name.
void remove_catalogue_files(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  for (auto suffix : db::kCatalogueSidecars) fs::remove(with_suffix(path, suffix), ec);
}

// Returns what the reference has and the candidate lacks: "files" for a missing table,
// "settings.value" for a missing column. A missing table is listed once, without its columns, and
// extra tables or columns are not reported.
db::SqlResult<std::vector<std::string>> check_schema_complete(db::Connection& candidate) {
  auto ref = open_reference_catalogue();
  if (!ref) return std::unexpected(std::move(ref).error());
  auto ref_tables = db::list_catalogue_tables(*ref);
  if (!ref_tables) return std::unexpected(std::move(ref_tables).error());
  auto cand_tables = db::list_catalogue_tables(candidate);
  if (!cand_tables) return std::unexpected(std::move(cand_tables).error());
  const std::set<std::string> have(cand_tables->begin(), cand_tables->end());
  std::vector<std::string> missing;
  for (const auto& table : *ref_tables) {
    if (!have.contains(table)) {
      missing.push_back(table);
      continue;
    }
    auto ref_cols = db::list_table_columns(*ref, table);
    if (!ref_cols) return std::unexpected(std::move(ref_cols).error());
    auto cand_cols = db::list_table_columns(candidate, table);
    if (!cand_cols) return std::unexpected(std::move(cand_cols).error());
    const std::set<std::string> cols(cand_cols->begin(), cand_cols->end());
    for (const auto& c : *ref_cols) {
      if (!cols.contains(c)) missing.push_back(table + "." + c);
    }
  }
  return missing;
}

// Compares by type, name and exact SQL text, so a trigger with a known name but a changed body is
// dropped too. The restore calls it twice: before the migration only to drop, afterwards also to
// create what is missing.
db::SqlResult<std::vector<std::string>> align_schema_objects(db::Connection& candidate,
                                                             bool create_missing) {
  auto ref = open_reference_catalogue();
  if (!ref) return std::unexpected(std::move(ref).error());
  auto wanted = schema_objects(*ref);
  if (!wanted) return std::unexpected(std::move(wanted).error());
  auto present = schema_objects(candidate);
  if (!present) return std::unexpected(std::move(present).error());
  std::vector<std::string> dropped;
  // The map's order puts "trigger" before "view", and the drops rely on it: dropping a view
  // removes its triggers as well, and a DROP TRIGGER coming later would then fail.
  for (const auto& [key, sql] : *present) {
    auto it = wanted->find(key);
    if (it != wanted->end() && it->second == sql) continue;
    const std::string drop =
        (key.first == "view" ? "DROP VIEW " : "DROP TRIGGER ") + quoted_identifier(key.second);
    CORVAK_TRY(candidate.exec(drop));
    dropped.push_back(key.second);
  }
  if (create_missing) {
    // Read again after the drops, so an altered object dropped above counts as missing and is
    // created with this build's text.
    auto now = schema_objects(candidate);
    if (!now) return std::unexpected(std::move(now).error());
    for (const auto& [key, sql] : *wanted) {
      if (now->contains(key)) continue;
      CORVAK_TRY(candidate.exec(sql));
    }
  }
  return dropped;
}

std::expected<CatalogueFileResult, std::string> restore_catalogue_from_backup(
    app::App& app, const fs::path& source) {
  auto state_ptr = app.try_state();
  if (!state_ptr)
    return std::unexpected(std::string("state() called before manage() for corvak_lib::AppState"));
  app::AppState& state = *state_ptr;
  // 1
  auto owned = app::FlagHold::try_take(state.mutation_running);
  if (!owned) return std::unexpected(structured("error.backend.busy_mutation"));
  // 2
  if (!stop_catalogue_writers(state))
    return std::unexpected(structured("error.backend.busy_stopping"));
  const fs::path live = live_catalogue_path();
  // Empty until the candidate has been read. It is an optional so that end_step can let the lock
  // go early and the success path can hand it on.
  std::optional<Guarded<db::Connection>::Guard> lock;
  // The exit for failures once the writers are stopped: the lock goes first, then the writers are
  // released. The mutation flag stays up until the function returns.
  auto end_step = [&](std::string error) -> std::expected<CatalogueFileResult, std::string> {
    lock.reset();
    release_catalogue_writers(state);
    return std::unexpected(std::move(error));
  };
  const fs::path candidate_path = restore_temp_path(live);
  // Phase 2: the candidate, read from the backup's volume before the lock is
  // taken (a share that stops answering must not hold the catalogue).
  if (auto read = read_backup_locally(source, candidate_path); !read) return end_step(read.error());
  // For failures while the slot still holds the live catalogue's own connection. Once that has
  // been replaced by the in-memory one, exchange_failed has to be used, as the live file must then
  // be reopened.
  auto fail_candidate = [&](std::string error) {
    remove_catalogue_files(candidate_path);
    return end_step(std::move(error));
  };
  // 3, 4
  {
    auto taken = state.catalogue.lock();
    if (!taken) return fail_candidate(taken.error());
    lock.emplace(std::move(*taken));
  }
  step(10);
  {
    auto cand = open_foreign_catalogue(candidate_path, db::OpenMode::ReadWrite);
    if (!cand) return fail_candidate(cand.error().message);
    // With a rollback journal the candidate is a single file once closed, so the later rename
    // moves all of it. In WAL mode, changes could be left in a -wal beside it.
    if (auto j = cand->exec("PRAGMA journal_mode = DELETE"); !j)
      return fail_candidate(j.error().message);
    // foreign_keys holds for this connection only. A negative cache_size is in KiB, so -65536
    // allows 64 MiB.
    if (auto p = cand->exec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536;"); !p)
      return fail_candidate(p.error().message);
    // Triggers and views of the file run on every later write of the live
    // catalogue: only the ones this build itself creates may stay, and they go
    // before the migration writes anything.
    auto dropped = align_schema_objects(*cand, false);
    if (!dropped) return fail_candidate(dropped.error().message);
    if (!dropped->empty()) {
      write_log_line(kLogWarning,
                     "geri yüklenecek katalogda tanınmayan tetikleyici ya da görünüm silindi: " +
                         joined(*dropped));
    }
    step(11);
    // Read before the migration, because the refresh afterwards is told which version the file
    // came with.
    auto previous_version = cand->user_version();
    std::optional<std::string> migration_failure;
    if (!previous_version) {
      migration_failure = previous_version.error().message;
    } else if (auto migrated = db::migrate_catalogue(*cand, db::PreMigrationBackup::NotWanted,
                                                     scan::scan_migration_services());
               !migrated) {
      migration_failure = db::migration_error_text(migrated.error());
    } else if (auto refreshed = db::post_migration_refresh(*cand, *previous_version); !refreshed) {
      migration_failure = refreshed.error().message;
    }
    if (migration_failure) {
      write_log_line(kLogError, "geri yüklenecek katalog göç edilemedi: " + *migration_failure);
      return fail_candidate(std::string(kNotMigratable));
    }
    if (auto again = align_schema_objects(*cand, true); !again)
      return fail_candidate(again.error().message);
    step(12);
    // The full check, unlike the quick one made on the fetched copy, also compares indexes with
    // their tables, and here it covers what the migration wrote. No answer at all counts as
    // damage.
    auto integrity = cand->query_optional_text("PRAGMA integrity_check");
    if (!integrity) return fail_candidate(integrity.error().message);
    if (integrity->value_or("") != "ok") {
      write_log_line(kLogError,
                     "geri yüklenecek katalog bütünlük denetimi: " + integrity->value_or(""));
      return fail_candidate(std::string(kSourceDamaged));
    }
    step(13);
    // Asked only after the migration: an older backup may rightly lack newer tables until then,
    // while anything missing now will not be added any more.
    auto missing = check_schema_complete(*cand);
    if (!missing) return fail_candidate(missing.error().message);
    if (!missing->empty()) {
      write_log_line(kLogError, "geri yüklenecek katalogda eksik şema: " + joined(*missing));
      return fail_candidate(std::string(kIncomplete));
    }
    step(14);
    // Violations are reported but do not stop the restore, and neither does a failure of this
    // query.
    if (auto violations = cand->query_int64("SELECT count(*) FROM pragma_foreign_key_check");
        violations && *violations > 0) {
      write_log_line(kLogWarning, "geri yüklenecek katalogda " + std::to_string(*violations) +
                                      " yabancı anahtar ihlali (eski sürüm artığı); yükleniyor");
    }
  }
  step(15);
  // The candidate's connection closed with the block above, so from here on the candidate is
  // handled as a plain file.
  auto restored = inspect_catalogue_file(candidate_path);
  if (!restored) return fail_candidate(restored.error());
  step(16);
  // Has to come before the rename: otherwise a power cut could leave the live name pointing at
  // contents that never reached the disk.
  if (auto synced = sync_file(candidate_path); !synced)
    return fail_candidate("Yedek diske yazılamadı: " + synced.error());

  // Phase 3: securing the live catalogue.
  step(17);
  db::Connection& live_db = **lock;
  // A failed archive stops the restore only when the live catalogue is known to hold at least one
  // file. An empty one has nothing to lose, and one too damaged to be counted can still be
  // replaced.
  if (!take_job_snapshot(live_db, wall_seconds(), std::nullopt)) {
    auto files = live_db.query_int64("SELECT count(*) FROM files");
    if (files && *files >= 1) {
      write_log_line(kLogError, "geri dönülemedi: şu anki tezgâh arşivlenemedi");
      return fail_candidate(structured("error.backend.job_archive_failed"));
    }
  }
  step(18);
  const CarriedData carried = remember_carried(live_db);
  step(19);
  {
    auto stmt = live_db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt) return fail_candidate(stmt.error().message);
    auto row = stmt->step();
    if (!row) return fail_candidate(row.error().message);
    // The first column is non-zero when the checkpoint was blocked. Going on would lose changes,
    // since only the main file becomes the previous catalogue and the -wal is deleted before the
    // rename.
    if (*row && stmt->column_int64(0) != 0)
      return fail_candidate(structured("error.backend.catalog_busy"));
  }
  step(20);
  // The read connections beside the live one, and the search's, must not
  // outlive its file.
  state.catalogue_readers.close_all();
  search::close_state_reader(state);
  {
    // Opened in a local first, so a failure keeps the live connection. The assignment closes the
    // old one, and the slot holds an empty catalogue until the new file is opened.
    auto memory = db::Connection::open_in_memory();
    if (!memory) return fail_candidate(memory.error().message);
    live_db = std::move(*memory);
  }

  // Phase 4: the exchange.
  const fs::path previous = previous_catalogue_path(live);
  const fs::path aside = previous_aside_path(live);
  auto exchange_failed = [&](const std::string& text) {
    write_log_line(kLogError, "yedek yerine konamadı: " + text);
    std::error_code ec;
    // With an older catalogue set aside, the one under the previous name is this run's link or
    // copy of the live file, so it can go and the older one takes its name back.
    if (exists_no_follow(aside)) fs::remove(previous, ec);
    restore_previous_aside(live);
    auto reopened = reopen_previous_catalogue(**lock, live);
    remove_catalogue_files(candidate_path);
    // The caller hears why the exchange failed, unless the old catalogue could not be reopened
    // either; then that graver error is returned.
    return end_step(reopened ? text : reopened.error());
  };
  step(21);
  if (exists_no_follow(live)) {
    if (exists_no_follow(previous)) {
      std::error_code ec;
      fs::remove(aside, ec);
      // Kept until its replacement exists, so a failure here never loses it.
      if (::rename(previous.c_str(), aside.c_str()) != 0) fs::remove(previous, ec);
    }
    step(211);
    // A hard link gives the live file a second name without copying, and the live name is never
    // vacant: the rename below replaces it while the old contents live on under the previous name.
    // The older file had to move aside because link refuses an existing target. Where linking
    // fails, a synced copy is made instead.
    if (::link(live.c_str(), previous.c_str()) != 0) {
      if (auto copied = copy_file_into_place(live, previous); !copied) {
        return exchange_failed("Mevcut katalog kenara alınamadı: " + copied.error());
      }
    }
  }
  step(22);
  {
    std::error_code ec;
    // The checkpoint has already moved the contents of the -wal into the main file; left here,
    // these two would stand beside the restored database.
    fs::remove(with_suffix(live, "-wal"), ec);
    fs::remove(with_suffix(live, "-shm"), ec);
  }
  step(23);
  if (::rename(candidate_path.c_str(), live.c_str()) != 0) {
    return exchange_failed("Yedek yerine konamadı: " + os_error_text(errno));
  }
  step(24);
  // The rename is an entry in the folder, so the folder is synced for the exchange itself to
  // survive a power cut.
  sync_path_durably(live.parent_path());
  step(25);
  write_log_line(kLogInfo,
                 "katalog yedekten yüklendi — " + std::to_string(restored->klip) + " klip");
  CatalogueFileResult result{text_of(live), *restored, text_of(previous)};
  for (auto suffix : db::kCatalogueSidecars) {
    std::error_code ec;
    fs::remove(with_suffix(candidate_path, suffix), ec);
  }

  // Phase 5: opening the new catalogue.
  step(26);
  auto opened = db::set_aside_corrupt_catalogue(live);
  // An opening that had to set the file aside also returns a connection, so success alone is not
  // enough: the restored file counts as good only when nothing was set aside.
  if (opened && !opened->set_aside) {
    step(27);
    {
      std::error_code ec;
      // Only now is the older previous catalogue dispensable; up to this point a failure would
      // give it its name back.
      fs::remove(aside, ec);
    }
    live_db = std::move(opened->connection);
    // Done before the refresh and still under the lock, so the backup's own consents are not seen
    // by others in between.
    carry_consents_into_restored_catalogue(carried, live_db);
    db::clear_changed_file_log();
    refresh_after_catalogue_swap(app, state, std::move(lock));
    // Moving from an optional leaves it engaged with a moved-from guard; this empties it.
    lock.reset();
    release_catalogue_writers(state);
    return result;
  }
  std::string error;
  if (opened) {
    write_log_line(kLogError, "geri yüklenen katalog bozuk çıktı, kenara alındı: " +
                                  text_of(*opened->set_aside) + "; önceki geri konuyor");
    error = structured("error.backend.restore_corrupt");
    opened->connection = db::open_unusable_catalogue();
  } else {
    write_log_line(kLogError, "geri yüklenen katalog açılamadı: " + opened.error().text() +
                                  "; önceki geri konuyor");
    error = structured("error.backend.restore_reopen_failed");
  }
  // Assigning an error destroys the connection still held in opened, so it is closed before the
  // files under it are renamed.
  opened = std::unexpected(db::CatalogueOpenError{std::string()});
  // When the previous catalogue returns and reopens, the error set above stays: the restore has
  // failed, though the old catalogue is back in use.
  if (auto back = put_previous_catalogue_back(live); back) {
    if (auto reopened = reopen_previous_catalogue(live_db, live); !reopened)
      error = reopened.error();
  } else {
    write_log_line(kLogError, "önceki katalog geri konamadı: " + back.error());
    // Replaces the in-memory catalogue, which would look like an empty library and lose what is
    // written to it.
    live_db = db::open_unusable_catalogue();
    db::clear_changed_file_log();
    error = structured(db::kCatalogueUnavailable);
  }
  return end_step(error);
}

std::optional<CatalogueSummary> previous_catalog() {
  // A missing previous catalogue and one that cannot be inspected give the same answer, nothing.
  auto summary = inspect_catalogue_file(previous_catalogue_path(live_catalogue_path()));
  if (!summary) return std::nullopt;
  return *summary;
}

// Works as an exchange, since the previous file is read into the candidate before the live one
// takes its name. With A live and B previous, one call leaves B live and A previous, and a second
// call brings A back.
std::expected<CatalogueFileResult, std::string> restore_previous(app::App& app) {
  const fs::path previous = previous_catalogue_path(live_catalogue_path());
  if (!exists_no_follow(previous))
    return std::unexpected(structured("error.backend.previous_missing"));
  return restore_catalogue_from_backup(app, previous);
}

// Must not run beside a restore in the same folder, whose candidate and set-aside file it would
// take for leftovers.
void clean_up_interrupted_restore(const fs::path& live) {
  const fs::path candidate = restore_temp_path(live);
  bool found = exists_no_follow(candidate);
  for (auto suffix : db::kCatalogueSidecars)
    found = found || exists_no_follow(with_suffix(candidate, suffix));
  // The copies a reading of a backup made under names of their own.
  const std::string own_prefix = candidate.filename().string() + ".";
  std::error_code listed;
  for (fs::directory_iterator it(live.parent_path(), listed), end; !listed && it != end;
       it.increment(listed)) {
    if (!it->path().filename().string().starts_with(own_prefix)) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    found = true;
  }
  if (found) {
    remove_catalogue_files(candidate);
    write_log_line(kLogWarning, "yarıda kesilmiş bir geri yüklemenin geçici dosyası temizlendi");
  }
  const fs::path aside = previous_aside_path(live);
  if (exists_no_follow(aside)) {
    // No previous catalogue means the run stopped after setting the old one aside and before
    // making its replacement, so it goes back to its name. If there is one, the replacement was
    // made and the older file is surplus.
    if (!exists_no_follow(previous_catalogue_path(live))) {
      (void)::rename(aside.c_str(), previous_catalogue_path(live).c_str());
    } else {
      std::error_code ec;
      fs::remove(aside, ec);
    }
  }
  std::error_code ec;
  // The temporary of copy_file_into_place, left when the run stopped while copying the live
  // catalogue.
  fs::remove(with_suffix(previous_catalogue_path(live), ".kopya-gecici"), ec);
}

}  // namespace corvak::isler
