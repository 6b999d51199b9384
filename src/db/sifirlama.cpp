/*
 * Wipes a chosen scope of the user's work inside one savepoint, and thins out old copies of the
 * database in a folder. reset_scope_statements turns a scope word into a fixed list of SQL for
 * clear_reset_scope, which runs it, empties eylemler, releases the savepoint and only then
 * rewrites the search rows. prune_reset_backups works on the folder alone and needs no connection.
 */
#include "db/sifirlama.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::db {
namespace fs = std::filesystem;

namespace {

// Only decisions of kind 'state' go here; kKullanici deletes every kind.
constexpr std::array<std::string_view, 1> kKararlar = {
    "DELETE FROM decisions WHERE kind = 'state'"};
// file_tags is emptied before tags, here and in kKullanici, so no row of the first is left naming
// a deleted row of the second.
constexpr std::array<std::string_view, 3> kEmek = {"DELETE FROM file_tags", "DELETE FROM tags",
                                                   "UPDATE files SET note = NULL, title = NULL"};
// Rows of files are never deleted, only their note and title cleared, and clips whose
// is_whole_file is not 0 stay.
constexpr std::array<std::string_view, 9> kKullanici = {
    "DELETE FROM decisions",
    "DELETE FROM file_tags",
    "DELETE FROM tags",
    "DELETE FROM collection_items",
    "DELETE FROM collections",
    "DELETE FROM clips WHERE is_whole_file = 0",
    "UPDATE files SET note = NULL, title = NULL",
    "DELETE FROM settings WHERE key = 'ui.cardSize'",
    "DELETE FROM settings WHERE key = 'ui.activeFolder'"};

}  // namespace

// The spans point into constexpr arrays that live as long as the program, so a caller may keep
// them.
std::optional<std::span<const std::string_view>> reset_scope_statements(std::string_view scope) {
  if (scope == "kararlar") return std::span<const std::string_view>(kKararlar);
  if (scope == "emek") return std::span<const std::string_view>(kEmek);
  if (scope == "kullanici") return std::span<const std::string_view>(kKullanici);
  return std::nullopt;
}

std::expected<void, std::string> clear_reset_scope(Connection& db,
                                                   std::span<const std::string_view> statements) {
  if (auto opened = open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  for (auto sql : statements) {
    // The error already holds its own copy of the message, so the rollback's calls on the same
    // handle cannot replace it.
    if (auto done = db.exec(sql); !done) {
      rollback_savepoint(db);
      return std::unexpected(done.error().message);
    }
  }
  // In the same savepoint as the wipe, so recorded actions cannot outlive the data they refer to.
  if (auto done = db.exec("DELETE FROM eylemler"); !done) {
    rollback_savepoint(db);
    return std::unexpected(done.error().message);
  }
  if (auto released = release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  // The ids are gathered in full before any search row is written. If reading fails midway, the
  // partial list is not used.
  std::vector<std::int64_t> ids;
  auto stmt = db.prepare("SELECT id FROM files WHERE deleted_at IS NULL");
  std::optional<std::string> rebuild_failure;
  if (!stmt) {
    rebuild_failure = stmt.error().message;
  } else {
    for (;;) {
      auto more = stmt->step();
      if (!more) {
        rebuild_failure = more.error().message;
        break;
      }
      if (!*more) break;
      ids.push_back(stmt->column_int64(0));
    }
  }
  if (!rebuild_failure) {
    if (auto rebuilt = refresh_search_rows(db, ids); !rebuilt)
      rebuild_failure = rebuilt.error().message;
  }
  if (rebuild_failure) {
    // The reset is committed: the user still needs the way back.
    write_log_line(kLogWarning,
                   "sıfırlama sonrası arama satırları yenilenemedi: " + *rebuild_failure);
  }
  return {};
}

void prune_reset_backups(const fs::path& folder) {
  struct Entry {
    fs::path path;
    timespec mtime;
  };
  std::vector<Entry> found;
  std::error_code ec;
  // A folder that cannot be opened sets ec and the loop never runs. If the listing breaks off
  // later, the entries found so far are still pruned; a file that goes has three newer ones in the
  // list even then.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kResetBackupPrefix) || !name.ends_with(".db")) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a matching name neither counts towards
    // the three nor is removed.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({it->path(), st.st_mtim});
  }
  // Newest first; copies with the same time fall back to the name, descending, so the choice does
  // not depend on the listing order.
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
    return a.path.filename() > b.path.filename();
  });
  // With five copies, indices 3 and 4 go; with three or fewer nothing does.
  for (std::size_t i = 3; i < found.size(); ++i) {
    std::error_code rm;
    if (fs::remove(found[i].path, rm)) {
      write_log_line(
          kLogInfo, "eski sıfırlama yedeği silindi: " + short_display_path(found[i].path.string()));
    }
  }
}

}  // namespace corvak::db
