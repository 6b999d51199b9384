/*
 * Empties the library in place: it holds back the catalogue's writers, takes a snapshot, deletes
 * the rows as one unit, then clears the folders of derived files. Snapshot, generation change and
 * deletion happen under one catalogue lock; the folder work follows outside it. Large folders are
 * only renamed on the calling thread and deleted by detached tasks. Once
 * begin_catalogue_replacement has succeeded, each way out of clear_library has to release the
 * writers. The result is the snapshot's path, or none if no snapshot was made.
 */
#include "isler/clear_library.h"

#include <sys/stat.h>

#include <array>
#include <vector>

#include "app/threads.h"
#include "db/change_notification.h"
#include "db/sifirlama.h"
#include "isler/backup.h"
#include "isler/factory_reset.h"
#include "isler/reset.h"
#include "isler/swap.h"
#include "makine/generations.h"
#include "makine/pause_bits.h"
#include "makine/stage_counters.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::isler {
namespace fs = std::filesystem;

namespace {

// `trashed` has no foreign key to `files`, and new clips take ids from 1
// again: its rows go with the files, or old trash records would name new clips.
constexpr std::string_view kClearStatements =
    "DELETE FROM collection_items;"
    "DELETE FROM collections;"
    "DELETE FROM file_tags;"
    "DELETE FROM tags;"
    "DELETE FROM decisions;"
    "DELETE FROM clips;"
    "DELETE FROM moments;"
    "DELETE FROM search_fts;"
    "DELETE FROM export_items;"
    "DELETE FROM exports;"
    "DROP TABLE IF EXISTS teslim_iadeleri;"
    "DELETE FROM sources;"
    "DELETE FROM partiler;"
    "DELETE FROM plugin_runs;"
    "DELETE FROM eylemler;"
    "DELETE FROM yenileme_istegi;"
    "DELETE FROM trashed;"
    "DELETE FROM files;";
// The rest of `settings` stays; this one key goes because the folder it refers to is cleared with
// the library.
constexpr std::string_view kClearActiveFolder =
    "DELETE FROM settings WHERE key = 'ui.activeFolder'";

constexpr std::array<std::string_view, 4> kAsideFolders = {"thumbs", "atlas", "proxies", "work"};

// A savepoint works with or without a surrounding transaction. Each step runs only if the one
// before succeeded, so either all rows go or none do.
std::expected<void, std::string> clear_rows(db::Connection& db) {
  if (auto begun = db.exec("SAVEPOINT corvak_islem"); !begun)
    return std::unexpected(begun.error().message);
  auto done = db.exec(std::string(kClearStatements));
  if (done) done = db.exec(std::string(kClearActiveFolder));
  if (done) done = db.exec("RELEASE corvak_islem");
  if (!done) {
    (void)db.exec("ROLLBACK TO corvak_islem; RELEASE corvak_islem");
    // `done` still holds the first failure; the result of the rollback does not overwrite it.
    return std::unexpected(done.error().message);
  }
  return {};
}

// One task deletes the folders just moved; the other looks for aside folders an earlier run did
// not finish deleting. The second collects its paths before removing anything, so the folder is
// not changed while it is being listed.
void delete_aside_in_background(std::vector<fs::path> moved, fs::path root) {
  (void)app::spawn_detached("", [moved = std::move(moved)] {
    for (const auto& path : moved) (void)remove_path(path);
  });
  (void)app::spawn_detached("", [root = std::move(root)] {
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = text_of(it->path().filename());
      if (name.size() >= kAsidePrefix.size() && name.starts_with(kAsidePrefix))
        leftovers.push_back(it->path());
    }
    for (const auto& path : leftovers) (void)remove_path(path);
  });
}

}  // namespace

// For second 1700 and "thumbs" the prefix is followed by "1700-thumbs"; the shared prefix is how
// the background sweep recognises leftovers.
std::string aside_name(std::int64_t seconds, std::string_view name) {
  return std::string(kAsidePrefix) + std::to_string(seconds) + "-" + std::string(name);
}

std::expected<std::optional<std::string>, std::string> clear_library(app::App& app) {
  auto hold = begin_catalogue_replacement(app);
  if (!hold) return std::unexpected(std::move(hold).error());
  app::AppState& state = *hold->state;

  std::optional<std::string> backup;
  {
    auto lock = state.catalogue.lock();
    if (!lock) {
      release_catalogue_writers(state);
      return std::unexpected(lock.error());
    }
    // Taken before anything changes, so a failed snapshot ends the call with the library as it
    // was.
    auto copy = snapshot_before_reset(**lock);
    if (!copy) {
      release_catalogue_writers(state);
      return std::unexpected(copy.error());
    }
    if (*copy) backup = text_of(**copy);
    // Raised before the rows go, so that work started on the old catalogue carries an older
    // number. fetch_add returns the previous value, hence the + 1: from 4 the log shows 5.
    const std::uint64_t generation =
        state.catalogue_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    write_log_line(kLogInfo,
                   fill_in("katalog nesli {} — önceki neslin sonuçları yazılmayacak", generation));
    if (auto cleared = clear_rows(**lock); !cleared) {
      release_catalogue_writers(state);
      return std::unexpected(cleared.error());
    }
    db::clear_changed_file_log();
    makine::raise_search_data_generation();
    catalogue_workers().reset_machine_for_new_catalogue();
  }
  db::prune_reset_backups(app_support_dir());
  catalogue_workers().reset_analysis_lists_for_new_catalogue();
  makine::clear_pauses_after_reset();
  makine::save_paused_channels(state);

  const fs::path root =
      state.thumbs_dir.has_parent_path() ? state.thumbs_dir.parent_path() : state.thumbs_dir;
  const std::int64_t now = wall_seconds();
  std::vector<fs::path> moved;
  for (std::string_view name : kAsideFolders) {
    const fs::path from = root / std::string(name);
    if (!entry_exists(from)) continue;
    const fs::path to = root / aside_name(now, name);
    // A rename beside the original is quick however much the folder holds. If it fails, the folder
    // is deleted right here, and the caller waits for that.
    if (::rename(from.c_str(), to.c_str()) == 0)
      moved.push_back(to);
    else
      (void)remove_path(from);
  }
  std::error_code ec;
  // The thumbnail folder may just have been moved away, so it is made again before the writers are
  // released.
  fs::create_directories(state.thumbs_dir, ec);
  delete_aside_in_background(std::move(moved), root);

  makine::reset_perf_counters();
  refresh_after_catalogue_swap(app, state, std::nullopt);
  // Comes after the refresh, so writers resume only when the state has been brought in line with
  // the emptied catalogue.
  release_catalogue_writers(state);
  return backup;
}

}  // namespace corvak::isler
