/*
 * Makes a catalogue backup in fixed steps: a VACUUM INTO copy under a hidden name, a read-only
 * inspection of that copy, then a rename that refuses to replace. backup_catalogue_to runs the
 * steps in one go, while copy_catalogue_locally and place_catalogue_copy split them so the slow
 * half needs no database connection. Files from elsewhere travel the other way: fetched to a local
 * hidden copy, inspected there, and the copy removed. Work that may outlive its caller on a hung
 * volume keeps its paths by value and its result in shared memory, and both sides agree on who
 * cleans up.
 */
#include "isler/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "db/catalogue_open.h"
#include "db/migration.h"
#include "db/migration_backup.h"
#include "platform/volume_answers.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "transfer/cleanup.h"

namespace corvak::isler {
namespace fs = std::filesystem;

nlohmann::ordered_json summary_json(const CatalogueSummary& s) {
  nlohmann::ordered_json j;
  j["sema"] = s.sema;
  j["klip"] = s.klip;
  j["karar"] = s.karar;
  j["koleksiyon"] = s.koleksiyon;
  j["bayt"] = s.bayt;
  j["tarih"] = s.tarih;
  return j;
}

nlohmann::ordered_json file_result_json(const CatalogueFileResult& r) {
  nlohmann::ordered_json j;
  j["yol"] = r.yol;
  j["bilgi"] = summary_json(r.bilgi);
  // The key is present even without a previous file, as null, so a reader need not tell a missing
  // key from an empty one.
  j["onceki"] = r.onceki ? nlohmann::ordered_json(*r.onceki) : nlohmann::ordered_json(nullptr);
  return j;
}

// Both switches belong to the connection, not to the file, so they have to be set again on each
// open, before the caller's first query runs against the foreign schema.
db::SqlResult<db::Connection> open_foreign_catalogue(const fs::path& path, db::OpenMode mode) {
  auto db = db::Connection::open(path, mode, db::UriNames::Refused);
  if (!db) return db;
  int ignored = 0;
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
  (void)db->set_busy_timeout(5000);
  return db;
}

// Whole days since 1970 come from integer division: 86399 / 86400 is 0 and gives 1970-01-01, while
// 86400 gives day 1, 1970-01-02.
std::string utc_date_text(std::int64_t seconds) {
  const std::chrono::sys_days day{std::chrono::days{seconds / 86400}};
  const std::chrono::year_month_day ymd{day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

void make_private(const fs::path& path) { (void)::chmod(path.c_str(), 0600); }

// Counts files, not decisions: three 'state' rows for one file add 1. The first form leaves out
// files marked deleted; if that query fails, for example because the schema has no deleted_at
// column, the second counts from decisions alone and so includes files that are gone.
std::int64_t count_decided_files(db::Connection& db) {
  if (auto n = db.query_int64(
          "SELECT count(DISTINCT d.file_id) FROM decisions d JOIN files f ON f.id = d.file_id "
          "WHERE d.kind = 'state' AND f.deleted_at IS NULL")) {
    return *n;
  }
  if (auto n = db.query_int64("SELECT count(DISTINCT file_id) FROM decisions WHERE kind = 'state'"))
    return *n;
  return 0;
}

namespace {

// lstat looks at the name itself, so a symbolic link whose target is missing still counts as
// taken.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The copy sits in the destination's own folder so that the final step can be a plain rename
// within one file system. With process 812 and clock value 1700, "/y/a.db" gives
// "/y/.a.db.812-1700.corvak-gecici"; process and nanosecond time keep separate runs apart.
fs::path temp_copy_path(const fs::path& dest) {
  std::string name = dest.filename().string();
  // A destination ending in a slash has an empty filename, and "." or ".." would not name a file
  // either, so a fixed name steps in.
  if (name.empty() || name == "." || name == "..") name = "yedek.db";
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  return folder / ("." + name + "." + std::to_string(::getpid()) + "-" +
                   std::to_string(ns < 0 ? 0 : ns) + ".corvak-gecici");
}

// The error_code form does not throw, and a path with nothing at it is no error, so failure
// branches may call this without knowing how far the writing got.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

namespace {

// The destination's folder made ready: the name free, the folder there, our
// stale hidden copies in it swept.
std::expected<void, std::string> prepare_destination(const fs::path& dest) {
  // An early refusal that saves the copying work. The name can still be taken afterwards, which is
  // why put_in_place renames without replacing instead of relying on this check.
  if (exists_no_follow(dest)) return std::unexpected(std::string(kNameTaken));
  if (dest.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected("Klasör açılamadı: " + os_error_text(ec.value()));
    transfer::sweep_stale_temp_copies({dest.parent_path()});
  }
  return {};
}

// A consistent copy of the catalogue at `temp`, private and checked; nothing
// left at `temp` when it fails.
std::expected<CatalogueSummary, std::string> vacuum_checked(db::Connection& db,
                                                            const fs::path& temp,
                                                            bool remove_embeddings) {
  // The path is bound, so any quote in it stays part of the name.
  if (auto copied = db.execute("VACUUM INTO ?1", temp.string()); !copied) {
    // A VACUUM INTO that stops midway can leave an incomplete file behind.
    remove_quietly(temp);
    return std::unexpected("Yedek alınamadı: " + copied.error().message);
  }
  make_private(temp);
  // Stripping comes before the inspection, so the check and the byte size in the summary describe
  // the file as it will be placed.
  if (remove_embeddings) db::strip_embeddings_from_backup(temp);
  auto summary = inspect_catalogue_file(temp);
  if (!summary) {
    remove_quietly(temp);
    return std::unexpected(summary.error());
  }
  return summary;
}

// The checked copy at `temp` (beside `dest`) moved to its final name without
// replacing anything.
std::expected<CatalogueFileResult, std::string> put_in_place(const fs::path& temp,
                                                             const fs::path& dest,
                                                             const CatalogueSummary& summary) {
  if (auto moved = rename_no_replace(temp, dest); !moved) {
    remove_quietly(temp);
    // Somebody took the name after prepare_destination looked; the caller gets the same text as
    // for a name taken from the start.
    if (moved.error() == FsError::Kind::AlreadyExists)
      return std::unexpected(std::string(kNameTaken));
    return std::unexpected("Yedek yerine konamadı: " + moved.error().message());
  }
  // The rename is a change to the folder, so the folder has to be synced for the new name to
  // survive a power loss.
  if (dest.has_parent_path()) sync_path_durably(dest.parent_path());
  write_log_line(kLogInfo, "katalog yedeklendi — " + std::to_string(summary.klip) + " klip, " +
                               std::to_string(summary.bayt) + " bayt");
  return CatalogueFileResult{text_of(dest), summary, std::nullopt};
}

// The local copy written again beside `dest` under a hidden name, on disk
// before it is named.
std::expected<void, std::string> write_beside(const fs::path& local, const fs::path& temp) {
  std::error_code ec;
  if (!fs::copy_file(local, temp, ec) || ec) {
    remove_quietly(temp);
    // copy_file can return false without setting an error code; EIO then stands in, so the message
    // does not carry the text for "success".
    return std::unexpected("Yedek alınamadı: " + os_error_text(ec ? ec.value() : EIO));
  }
  make_private(temp);
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  std::expected<void, std::string> synced = std::unexpected(std::string());
  if (fd < 0) {
    synced = std::unexpected(os_error_text(errno));
  } else {
    synced = sync_file_durably(fd);
    ::close(fd);
  }
  if (!synced) {
    remove_quietly(temp);
    return std::unexpected("Yedek alınamadı: " + synced.error());
  }
  return {};
}

}  // namespace

// For a file on a volume mounted at "/mnt/kart" the text names "kart". When the mount point is
// "/", which has no filename, the file's own name is used, and the whole path if that is empty
// too.
std::string volume_not_answering(const fs::path& path) {
  const fs::path volume = mount_point_of(path);
  const std::string name = utf8_lossy((volume == "/" ? path : volume).filename().native());
  return (name.empty() ? utf8_lossy(path.native()) : name) + " birimi yanıt vermiyor.";
}

std::expected<CatalogueFileResult, std::string> backup_catalogue_to(db::Connection& db,
                                                                    const fs::path& dest,
                                                                    bool remove_embeddings) {
  if (auto ready = prepare_destination(dest); !ready) return std::unexpected(ready.error());
  const fs::path temp = temp_copy_path(dest);
  // On failure vacuum_checked has already removed its file, so there is nothing to clean up here.
  auto summary = vacuum_checked(db, temp, remove_embeddings);
  if (!summary) return std::unexpected(summary.error());
  return put_in_place(temp, dest, *summary);
}

std::expected<LocalCatalogueCopy, std::string> copy_catalogue_locally(db::Connection& db,
                                                                      const fs::path& dest) {
  const fs::path folder = app_support_dir();
  transfer::sweep_stale_temp_copies({folder});
  // Only the filename of `dest` is used, so the destination's volume is not touched in this half.
  // On success the file at copy.path stays for place_catalogue_copy, which removes it.
  LocalCatalogueCopy copy{temp_copy_path(folder / dest.filename()), {}};
  auto summary = vacuum_checked(db, copy.path, false);
  if (!summary) return std::unexpected(summary.error());
  copy.summary = *summary;
  return copy;
}

std::expected<CatalogueFileResult, std::string> place_catalogue_copy(const LocalCatalogueCopy& copy,
                                                                     const fs::path& dest) {
  // The call may be left behind on a volume that does not answer. Once left
  // it places nothing when it comes back; the local copy is its own to remove.
  enum Placing : int { kRunning, kLeft, kNaming };
  // Decides the race between the caller giving up and the worker naming the file. Both try to move
  // the value away from kRunning and only one exchange can succeed: kLeft makes the worker discard
  // its copy, kNaming lets it go on to the rename. It is shared because the worker may still run
  // after this function has returned.
  auto placing = std::make_shared<std::atomic<int>>(kRunning);
  auto result = std::make_shared<std::optional<std::expected<CatalogueFileResult, std::string>>>();
  const auto ready = ask_answering(dest, [dest] { return prepare_destination(dest); });
  if (!ready || !*ready) {
    // The worker that would remove the local copy has not been started yet, so it is removed here.
    remove_quietly(copy.path);
    return std::unexpected(ready ? ready->error() : volume_not_answering(dest));
  }
  const bool answered = ask_volume_while_it_answers(dest, [placing, result, copy, dest] {
    auto placed = [&]() -> std::expected<CatalogueFileResult, std::string> {
      const fs::path temp = temp_copy_path(dest);
      if (auto written = write_beside(copy.path, temp); !written)
        return std::unexpected(written.error());
      int running = kRunning;
      // The last point at which the worker can back out. The slow writing is done and only the
      // hidden file exists at the destination, so removing that leaves no trace there.
      if (!placing->compare_exchange_strong(running, kNaming)) {
        remove_quietly(temp);
        return std::unexpected(volume_not_answering(dest));
      }
      return put_in_place(temp, dest, copy.summary);
    }();
    remove_quietly(copy.path);
    result->emplace(std::move(placed));
  });
  if (!answered) {
    int running = kRunning;
    (void)placing->compare_exchange_strong(running, kLeft);
    return std::unexpected(volume_not_answering(dest));
  }
  // An answered call has run to its end, and its last step fills the result, so there is a value
  // to take.
  return std::move(**result);
}

void remove_catalogue_copy(const fs::path& path) {
  remove_quietly(path);
  for (auto suffix : db::kCatalogueSidecars) remove_quietly(path.native() + std::string(suffix));
}

std::expected<struct stat, std::string> fetch_catalogue_file(const fs::path& source,
                                                             const fs::path& local) {
  struct Fetching {
    std::mutex mutex;
    bool left = false;
    std::optional<std::expected<struct stat, std::string>> result;
  };
  // Shared with the worker, which may finish after the caller has gone; `left` and `result` are
  // read and written under the mutex.
  auto fetching = std::make_shared<Fetching>();
  const bool answered = ask_volume_while_it_answers(source, [fetching, source, local] {
    auto result = [&]() -> std::expected<struct stat, std::string> {
      struct stat st {};
      if (::stat(source.c_str(), &st) != 0) return std::unexpected(std::string(kFileNotFound));
      if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotACatalogue));
      // copy_file refuses an existing target, and an old "-wal" left beside a new main file would
      // not belong to it, so both go first.
      remove_catalogue_copy(local);
      std::error_code ec;
      fs::copy_file(source, local, ec);
      const fs::path wal = source.native() + "-wal";
      // Transactions already committed may still be only in the "-wal"; without it the copy could
      // miss the newest changes.
      if (!ec && exists_no_follow(wal)) fs::copy_file(wal, local.native() + "-wal", ec);
      if (ec) {
        remove_catalogue_copy(local);
        return std::unexpected("Yedek okunamadı: " + os_error_text(ec.value()));
      }
      make_private(local);
      return st;
    }
    ();
    // Taken only once the file work is over. Held during the copying, it would make a caller that
    // has given up wait on the hung volume after all.
    std::lock_guard lock(fetching->mutex);
    if (fetching->left) remove_catalogue_copy(local);
    fetching->result = std::move(result);
  });
  std::lock_guard lock(fetching->mutex);
  if (!answered) {
    fetching->left = true;
    // Whoever comes second cleans up: if the worker has already stored its result, the files are
    // removed here; otherwise it finds `left` set and removes them itself.
    if (fetching->result) remove_catalogue_copy(local);
    return std::unexpected(volume_not_answering(source));
  }
  return std::move(*fetching->result);
}

std::expected<CatalogueSummary, std::string> inspect_catalogue_file_answering(
    const fs::path& path) {
  const fs::path folder = app_support_dir();
  transfer::sweep_stale_temp_copies({folder});
  const fs::path local = temp_copy_path(folder / path.filename());
  const auto fetched = fetch_catalogue_file(path, local);
  if (!fetched) return std::unexpected(fetched.error());
  auto summary = inspect_catalogue_file(local);
  remove_catalogue_copy(local);
  if (summary) {
    // The local copy has a fresh modification time, so size and date come from the status
    // fetch_catalogue_file took of the source.
    summary->bayt = static_cast<std::uint64_t>(fetched->st_size);
    summary->tarih = fetched->st_mtim.tv_sec < 0 ? 0 : std::int64_t{fetched->st_mtim.tv_sec};
  }
  return summary;
}

std::expected<CatalogueSummary, std::string> inspect_catalogue_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::string(kFileNotFound));
  auto db = open_foreign_catalogue(path, db::OpenMode::ReadOnly);
  if (!db) return std::unexpected(std::string(kNotACatalogue));
  auto version = db->user_version();
  if (!version) return std::unexpected(std::string(kNotACatalogue));
  auto tables =
      db->query_int64("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='files'");
  // An empty file is a valid SQLite database with version 0, so a readable version alone proves
  // little; the `files` table is what marks a catalogue.
  if (!tables || *tables == 0) return std::unexpected(std::string(kNotACatalogue));
  auto latest = db::latest_schema_version();
  // An equal version passes: if the newest known schema is 12, a file at 12 is accepted and one at
  // 13 refused. When the newest version cannot be determined, this comparison is skipped.
  if (latest && *version > *latest) return std::unexpected(std::string(kNewerBackup));
  CatalogueSummary s;
  s.sema = *version;
  // From here a failed count does not reject the file: clips fall back to counting all rows, and a
  // count that still fails stays 0.
  if (auto n = db->query_int64("SELECT count(*) FROM files WHERE deleted_at IS NULL")) {
    s.klip = *n;
  } else if (auto all = db->query_int64("SELECT count(*) FROM files")) {
    s.klip = *all;
  }
  s.karar = count_decided_files(*db);
  if (auto n = db->query_int64("SELECT count(*) FROM collections")) s.koleksiyon = *n;
  s.bayt = static_cast<std::uint64_t>(st.st_size);
  s.tarih = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return s;
}

std::expected<std::string, std::string> backup_name_answering(const fs::path& dir,
                                                              std::int64_t now_seconds) {
  std::error_code ec;
  // The watched call is asked about the absolute folder, while backup_name gets `dir` as passed;
  // an empty one means the working folder in both.
  const fs::path folder = fs::absolute(dir.empty() ? fs::path(".") : dir, ec);
  auto name = ask_answering(folder, [dir, now_seconds] { return backup_name(dir, now_seconds); });
  if (!name) return std::unexpected(volume_not_answering(folder));
  return std::move(*name);
}

// For second 86400 it tries "Corvak-yedek-1970-01-02.db", then "-2" up to "-999" before the
// extension. The name is not reserved, so the later backup can still find it taken.
std::string backup_name(const fs::path& dir, std::int64_t now) {
  const std::string base = "Corvak-yedek-" + utc_date_text(now);
  auto free_name = [&](const std::string& name) {
    return !exists_no_follow(dir.empty() ? fs::path(name) : dir / name);
  };
  if (free_name(base + ".db")) return base + ".db";
  for (int k = 2; k <= 999; ++k) {
    const std::string name = base + "-" + std::to_string(k) + ".db";
    if (free_name(name)) return name;
  }
  // With all 999 names in use the time in seconds makes the name, and this one is returned without
  // looking whether it is free.
  return base + "-" + std::to_string(now) + ".db";
}

}  // namespace corvak::isler
