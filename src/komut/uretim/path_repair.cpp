/*
 * Brings the stored paths of previews and copies into line with the folder where the catalogue
 * file now lies, then has the missing covers made. repair_thumbnails drives it: under the
 * catalogue lock it takes the data folder from the database's own file, has the preview paths
 * rewritten and after them the copy paths, and gives the lock back before the cover work starts. A
 * failed path repair is logged and does not stop the covers.
 */
#include "komut/uretim/path_repair.h"

#include <optional>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "db/migration_backup.h"
#include "db/savepoint.h"
#include "onbellek/card_covers.h"
#include "onbellek/kucuk_resim.h"
#include "onbellek/preview_path_repair.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "surec/programs.h"
#include "uretim/interactive_work.h"

namespace corvak::komut::uretim {
namespace fs = std::filesystem;

std::expected<std::int64_t, std::string> rebase_proxy_paths(db::Connection& db,
                                                            const fs::path& data_folder) {
  struct Candidate {
    std::int64_t id;
    std::string now, before;
  };
  // The rows are read to the end before the first write, so the UPDATE does not change the table
  // under an open SELECT on it.
  std::vector<Candidate> candidates;
  {
    auto stmt = db.prepare("SELECT id, proxy_path FROM files WHERE proxy_path IS NOT NULL");
    if (!stmt) return std::unexpected(stmt.error().message);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      const std::string stored = stmt->column_text(1);
      if (auto moved = onbellek::relocate_cache_path(stored, data_folder))
        candidates.push_back({stmt->column_int64(0), *moved, stored});
    }
  }
  if (candidates.empty()) return 0;
  // The rewrites stand or fall together: a failed prepare, bind or run rolls back to this point.
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  std::int64_t changed = 0;
  {
    auto stmt = db.prepare("UPDATE files SET proxy_path = ?2 WHERE id = ?1 AND proxy_path = ?3");
    if (!stmt) {
      db::rollback_savepoint(db);
      return std::unexpected(stmt.error().message);
    }
    for (const Candidate& c : candidates) {
      // One prepared statement serves all candidates; SQLite takes new bindings only after a
      // reset.
      stmt->reset();
      auto ran = stmt->bind_all(c.id, c.now, c.before);
      if (ran) ran = stmt->run();
      if (!ran) {
        db::rollback_savepoint(db);
        return std::unexpected(ran.error().message);
      }
      // A row whose path changed since the SELECT matches nothing and adds 0, so the count can be
      // smaller than the candidate list.
      changed += db.changes();
    }
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  write_log_line(kLogInfo,
                 fill_in("{} kopya yolu taşınmış veri klasörüne göre düzeltildi", changed));
  return changed;
}

std::expected<std::int64_t, std::string> repair_derived_paths(db::Connection& db,
                                                              const fs::path& catalogue_file) {
  const fs::path data =
      catalogue_file.has_parent_path() ? catalogue_file.parent_path() : catalogue_file;
  auto rows = onbellek::load_preview_paths(db);
  if (!rows) return std::unexpected(rows.error().message);
  const auto repairs = onbellek::repair_preview_paths_of(*rows, data / "thumbs");
  auto stored = onbellek::store_repaired_preview_paths(db, repairs);
  if (!stored) return std::unexpected(stored.error().message);
  // The number of copy paths goes to the log alone; the caller gets the preview count.
  CORVAK_TRY(rebase_proxy_paths(db, data));
  return *stored;
}

std::expected<std::uint64_t, std::string> repair_thumbnails(const app::CommandCall& call) {
  const auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) return std::unexpected(std::string(kPoisonedLock));
  // Covers are no preview: only the foreground work count is held.
  const corvak::uretim::InteractiveWork interactive(*state,
                                                    corvak::uretim::PreviewWork::NotCounted);
  if (!ffmpeg_available())
    return std::unexpected(error_key_message("error.backend.media_tool_missing"));
  // The lock lasts to the end of this if statement. When it cannot be had, the path repair is
  // skipped and the covers are still made.
  if (auto held = state->catalogue.lock()) {
    const fs::path file = db::catalogue_file_path(**held).value_or(fs::path());
    if (auto repaired = repair_derived_paths(**held, file); !repaired)
      write_log_line(kLogWarning, fill_in("önizleme yolları denetlenemedi: {}", repaired.error()));
  }
  auto made = onbellek::refresh_covers_parallel(call.app.get(), *state, {.with_sheets = true});
  // The cards show their small covers first; new covers get theirs at once.
  if (made && *made > 0) onbellek::make_card_covers(state->thumbs_dir);
  return made;
}

}  // namespace corvak::komut::uretim
