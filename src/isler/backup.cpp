#include "isler/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "db/migration.h"
#include "db/migration_backup.h"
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
  j["onceki"] = r.onceki ? nlohmann::ordered_json(*r.onceki) : nlohmann::ordered_json(nullptr);
  return j;
}

db::SqlResult<db::Connection> open_foreign_catalogue(const fs::path& path, db::OpenMode mode) {
  auto db = db::Connection::open(path, mode, db::UriNames::Refused);
  if (!db) return db;
  int ignored = 0;
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
  (void)db->set_busy_timeout(5000);
  return db;
}

std::string utc_date_text(std::int64_t seconds) {
  const std::chrono::sys_days day{std::chrono::days{seconds / 86400}};
  const std::chrono::year_month_day ymd{day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

void make_private(const fs::path& path) { (void)::chmod(path.c_str(), 0600); }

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

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

fs::path temp_copy_path(const fs::path& dest) {
  std::string name = dest.filename().string();
  if (name.empty() || name == "." || name == "..") name = "yedek.db";
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  return folder / ("." + name + "." + std::to_string(::getpid()) + "-" +
                   std::to_string(ns < 0 ? 0 : ns) + ".corvak-gecici");
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::expected<CatalogueFileResult, std::string> backup_catalogue_to(db::Connection& db,
                                                                    const fs::path& dest,
                                                                    bool remove_embeddings) {
  if (exists_no_follow(dest)) return std::unexpected(std::string(kNameTaken));
  if (dest.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected("Klasör açılamadı: " + os_error_text(ec.value()));
    transfer::sweep_stale_temp_copies({dest.parent_path()});
  }
  const fs::path temp = temp_copy_path(dest);
  // The path is bound, so any quote in it stays part of the name.
  if (auto copied = db.execute("VACUUM INTO ?1", temp.string()); !copied) {
    remove_quietly(temp);
    return std::unexpected("Yedek alınamadı: " + copied.error().message);
  }
  make_private(temp);
  if (remove_embeddings) db::strip_embeddings_from_backup(temp);
  auto summary = inspect_catalogue_file(temp);
  if (!summary) {
    remove_quietly(temp);
    return std::unexpected(summary.error());
  }
  if (auto moved = rename_no_replace(temp, dest); !moved) {
    remove_quietly(temp);
    if (moved.error() == FsError::Kind::AlreadyExists)
      return std::unexpected(std::string(kNameTaken));
    return std::unexpected("Yedek yerine konamadı: " + moved.error().message());
  }
  if (dest.has_parent_path()) sync_path_durably(dest.parent_path());
  write_log_line(kLogInfo, "katalog yedeklendi — " + std::to_string(summary->klip) + " klip, " +
                               std::to_string(summary->bayt) + " bayt");
  return CatalogueFileResult{text_of(dest), *summary, std::nullopt};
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
  if (!tables || *tables == 0) return std::unexpected(std::string(kNotACatalogue));
  auto latest = db::latest_schema_version();
  if (latest && *version > *latest) return std::unexpected(std::string(kNewerBackup));
  CatalogueSummary s;
  s.sema = *version;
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
  return base + "-" + std::to_string(now) + ".db";
}

}  // namespace corvak::isler
