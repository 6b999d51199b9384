/*
 * Takes clips out of the library in two stages: first the database rows, then the preview files.
 * The row stage runs inside one savepoint, which marks the clips deleted, clears their slots,
 * writes one undo group and lists the previews that no live clip uses. The file stage works from
 * that result and checks each path against the previews folder before unlinking. Files cannot be
 * rolled back, so the second stage belongs after the first has succeeded.
 */
#include "katalog/removal.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "db/change_notification.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "katalog/decisions.h"
#include "katalog/statements.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;

// Keeps the preview path as it was before the update sets the column to NULL; without it the
// copies could not be listed afterwards.
struct Found {
  std::int64_t id = 0;
  std::optional<std::string> proxy_path;
};

// realpath(3) of the path; nothing, with errno set, when it cannot be resolved.
std::optional<std::string> resolved(const std::string& path) {
  // realpath needs room for PATH_MAX bytes when the caller supplies the buffer.
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// Component-wise: "/d/proxies-old/x" is not inside "/d/proxies".
bool lies_inside(const std::string& path, const std::string& folder) {
  // The strict size test means the folder is not inside itself and makes path[folder.size()] a
  // valid index. For "/d/proxies/x" and "/d/proxies" the character at index 10 is '/', so it
  // passes. The folder.back() test covers the root "/", where the separator is already part of the
  // folder.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

// Does the writes without a savepoint of its own, so the caller must have one open and roll back
// on error. Ids that are unknown or already removed are passed over; if none is left, it returns
// success with `found` empty and nothing written.
db::SqlResult<void> remove_rows(db::Connection& db, const Ids& requested, std::int64_t now,
                                LibraryRemoval& out, std::vector<Found>& found) {
  auto live = db.prepare("SELECT id, proxy_path FROM files WHERE id = ?1 AND deleted_at IS NULL");
  if (!live) return std::unexpected(live.error());
  std::unordered_set<std::int64_t> seen;
  for (const std::int64_t id : requested) {
    // A repeated id would otherwise be found twice, since no row is marked deleted until this loop
    // is over, and would get two undo rows.
    if (!seen.insert(id).second) continue;
    live->reset();
    if (auto bound = live->bind(1, id); !bound) return bound;
    auto row = live->step();
    if (!row) return std::unexpected(row.error());
    if (*row) found.push_back({id, live->column_optional_text(1)});
  }
  if (found.empty()) return {};
  for (const auto& f : found) out.ids.push_back(f.id);

  std::vector<UndoRecord> rows;
  for (const std::int64_t id : out.ids)
    rows.push_back({"kutuphaneden_cikar", std::nullopt, std::to_string(now), id});
  // The slot moves join the removal rows in the same group, so both belong to one undo step.
  auto moves = clear_shot_list_slots_for_file(db, out.ids);
  if (!moves) return std::unexpected(moves.error());
  for (const auto& move : *moves) rows.push_back(slot_move_undo_record(move));
  auto group = write_undo_group(db, rows, now);
  if (!group) return std::unexpected(group.error());
  out.grup = *group;

  auto mark = db.prepare(
      "UPDATE files SET deleted_at = ?2, proxy_path = NULL WHERE id = ?1 AND deleted_at IS NULL");
  if (!mark) return std::unexpected(mark.error());
  for (const std::int64_t id : out.ids) {
    mark->reset();
    if (auto bound = mark->bind_all(id, now); !bound) return bound;
    if (auto ran = mark->run(); !ran) return ran;
  }
  // Asked after every row has been marked, so clips removed together do not keep each other's copy
  // alive. If clips 1 and 2 share a preview and both go, it is listed twice; if only clip 1 goes,
  // clip 2 still uses it and it is not listed.
  auto still_used =
      db.prepare("SELECT EXISTS(SELECT 1 FROM files WHERE proxy_path = ?1 AND deleted_at IS NULL)");
  if (!still_used) return std::unexpected(still_used.error());
  for (const auto& f : found) {
    if (!f.proxy_path || f.proxy_path->empty()) continue;
    still_used->reset();
    if (auto bound = still_used->bind(1, *f.proxy_path); !bound) return bound;
    auto row = still_used->step();
    if (!row) return std::unexpected(row.error());
    if (*row && still_used->column_int64(0) == 0) out.copies.push_back(*f.proxy_path);
  }
  // Comes after the update so that the search rows are refreshed from the clips' new state.
  CORVAK_TRY(db::refresh_search_rows(db, out.ids));
  return {};
}

}  // namespace

std::expected<LibraryRemoval, std::string> remove_from_library(db::Connection& db, const Ids& ids,
                                                               std::int64_t now) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  LibraryRemoval out;
  std::vector<Found> found;
  if (auto done = remove_rows(db, ids, now, out, found); !done) {
    db::rollback_savepoint(db);
    return std::unexpected(done.error().message);
  }
  // Nothing was removed: the savepoint is closed by rolling back, and the caller gets an empty
  // result with grup 0, not an error.
  if (found.empty()) {
    db::rollback_savepoint(db);
    return out;
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  // Reached only when the savepoint has been released, so ids of a failed or empty removal are not
  // recorded as changed.
  db::record_changed_file_ids(out.ids);
  return out;
}

void delete_preview_copies(const LibraryRemoval& removal, const fs::path& proxies_folder) {
  // Resolved once, so that links in the folder's own path do not make its files look foreign. If
  // the folder cannot be resolved, no copy is deleted.
  const auto folder = resolved(proxies_folder.string());
  for (const auto& copy : removal.copies) {
    const auto target = resolved(copy);
    if (!target) {
      // errno is saved first, because building the log text may overwrite it.
      const int failure = errno;
      if (failure == ENOENT) continue;  // already gone, e.g. shared with a clip removed before it
      write_log_line(kLogWarning, "önizleme kopyası silinemedi (" + short_display_path(copy) +
                                      "): " + std::generic_category().message(failure));
      continue;
    }
    // A restored, foreign or plug-in-written row may name any file: only our own cache goes.
    if (!folder || !lies_inside(*target, *folder)) {
      write_log_line(kLogWarning, "önizleme kopyası önizleme klasörünün dışında, silinmedi: " +
                                      short_display_path(copy));
      continue;
    }
    // Unlinks the resolved target, the same path that passed the folder test. ENOENT here means
    // the file went between resolving and unlinking, which is as good as deleted.
    if (::unlink(target->c_str()) != 0) {
      const int failure = errno;
      if (failure != ENOENT)
        write_log_line(kLogWarning, "önizleme kopyası silinemedi (" + short_display_path(copy) +
                                        "): " + std::generic_category().message(failure));
    }
  }
  write_log_line(kLogInfo, "kütüphaneden çıkarıldı: " + std::to_string(removal.ids.size()) +
                               " klip, " + std::to_string(removal.copies.size()) +
                               " önizleme kopyası");
}

}  // namespace corvak::katalog
