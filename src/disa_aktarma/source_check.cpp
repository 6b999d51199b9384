/*
 * Finds clips whose file no longer matches the catalogue and rewrites their rows from a new probe.
 * The bulk pass loads the recorded rows under one lock, releases it, reads the file statuses and
 * compares size and time. A clip that differs goes through the slower single check, which compares
 * content, probes the file and upserts the result. That check takes the lock anew for each
 * database step, so the lock is not held by this code during a probe.
 */
#include "disa_aktarma/source_check.h"

#include <optional>
#include <unordered_map>
#include <variant>

#include "db/content_identity.h"
#include "db/file_rows.h"
#include "db/file_upsert.h"
#include "iceaktar/import_view.h"
#include "platform/path_queries.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/catalogue_bridge.h"
#include "scan/media_record.h"
#include "surec/programs.h"

namespace corvak::disa_aktarma {

std::expected<Guarded<db::Connection>::Guard, std::string> lock_catalogue(app::AppState& state) {
  return state.catalogue.lock();
}

std::expected<bool, std::string> source_changed_since_import(const db::ConnectionAccess& catalogue,
                                                             std::int64_t file_id) {
  std::optional<db::FileStatRow> row;
  std::optional<std::string> query_error;
  // The body returns nothing, so a failed query leaves through `query_error`, while `read` reports
  // only that the access itself failed. Both must be tested before `row` means anything.
  auto read = catalogue([&](db::Connection& db) {
    auto found = db::load_file_stat_row(db, file_id);
    if (!found)
      query_error = found.error().message;
    else
      row = std::move(*found);
  });
  if (!read) return std::unexpected(std::move(read).error());
  if (query_error) return std::unexpected(std::move(*query_error));
  if (!row) return false;

  const auto presence = file_presence(row->path);
  const auto* present = std::get_if<FilePresent>(&presence);
  // A file that is not present gives false, not an error: there is nothing to probe, and the
  // recorded row stays.
  if (!present) return false;
  const auto size = static_cast<std::int64_t>(present->size);
  const auto mtime = static_cast<std::int64_t>(present->mtime);
  if (size == row->size && mtime == row->mtime) return false;

  auto recheck = db::recheck_changed_file_content(catalogue, row->path, size, mtime);
  if (!recheck) return std::unexpected(std::move(recheck).error());
  // A new size or time alone does not lead to a probe; only a recheck that ends in Reset does.
  if (recheck->kind != db::ContentRecheck::Kind::Reset) return false;
  write_log_line(kLogWarning,
                 fill_in("kaynak dosya içe aktarmadan sonra değişmiş, katalog tazeleniyor: {}",
                         short_display_path(row->path)));

  scan::MediaProbe probe;
  // Without ffprobe the work goes on: the record is built with ToolMissing as its failure and
  // still upserted.
  if (ffprobe_available())
    probe = iceaktar::timed_probe(row->path);
  else
    probe.failure = scan::ProbeFailure::ToolMissing;
  if (probe.failure == scan::ProbeFailure::NotNow) return false;

  // Size and time are the values read before the probe. If the file changes while it is probed,
  // the record keeps the older pair, and a later comparison sees the difference.
  const db::MediaRecord record = scan::to_catalogue_record(
      scan::build_media_record(row->path, size, mtime, std::move(probe), std::nullopt));
  std::optional<std::string> write_error;
  auto wrote = catalogue([&](db::Connection& db) {
    auto done = db::upsert_probed_file(db, record, static_cast<std::int64_t>(unix_time_secs()),
                                       scan::scan_upsert_services());
    if (!done) write_error = done.error().message;
  });
  if (!wrote) return std::unexpected(std::move(wrote).error());
  if (write_error) return std::unexpected(std::move(*write_error));
  return true;
}

namespace {

// The recorded size and time still describe the file, or there is no file
// to compare: nothing to refresh.
bool file_matches_record(const db::FileStatRow& row, const std::optional<struct stat>& st) {
  if (!st) return true;
  // Times before 1970 count as 0, so a `tv_sec` of -5 matches a recorded 0.
  const std::int64_t mtime = st->st_mtim.tv_sec > 0 ? st->st_mtim.tv_sec : 0;
  return static_cast<std::int64_t>(st->st_size) == row.size && mtime == row.mtime;
}

}  // namespace

void check_export_sources(app::AppState& state, const std::vector<std::int64_t>& ids,
                          SourceStats* stats, const std::function<bool()>& left) {
  SourceStats own;
  SourceStats& seen = stats ? *stats : own;
  const db::ConnectionAccess access =
      [&state, &left](
          const std::function<void(db::Connection&)>& body) -> std::expected<void, std::string> {
    // Asked before every lock, so a call left behind stops at its next database step. An empty
    // `left` is never asked.
    if (left && left()) return std::unexpected(std::string("left behind"));
    auto held = lock_catalogue(state);
    if (!held) return std::unexpected(std::move(held).error());
    body(**held);
    return {};
  };
  // The recorded rows are read in one statement; only a clip whose file
  // differs takes the one-by-one check. A refresh may rewrite other rows, so
  // after the first such clip every later one is read afresh.
  std::optional<std::unordered_map<std::int64_t, db::FileStatRow>> recorded;
  // If the lock or the bulk read fails, `recorded` stays empty and every clip takes the single
  // check. The guard ends with this block, before `access` locks again.
  if (auto held = lock_catalogue(state)) {
    if (auto rows = db::load_file_stat_rows(**held, ids)) recorded = std::move(*rows);
  }
  // The statuses are read together first, in the order of the ids.
  std::vector<const db::FileStatRow*> rows;
  std::vector<const std::optional<struct stat>*> statuses;
  if (recorded) {
    std::vector<const std::string*> paths;
    for (const std::int64_t id : ids) {
      const auto it = recorded->find(id);
      // An id without a row keeps a null here and adds no path, so `statuses` can be shorter than
      // `rows`.
      rows.push_back(it == recorded->end() ? nullptr : &it->second);
      if (rows.back()) paths.push_back(&it->second.path);
    }
    statuses = seen.read_ahead(paths);
  }
  std::size_t next_status = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::int64_t id = ids[i];
    if (recorded) {
      const db::FileStatRow* row = rows[i];
      // The counter moves only for ids that have a row. With rows A, null, C the statuses are A,
      // C, and C at index 2 reads status 1.
      if (!row || file_matches_record(*row, *statuses[next_status++])) continue;
      // This frees the map that the pointers in `rows` lead into; the test of `recorded` above
      // keeps later turns from using them.
      recorded.reset();
    }
    auto checked = source_changed_since_import(access, id);
    if (!checked)
      write_log_line(kLogWarning,
                     fill_in("klip {} diskle karşılaştırılamadı: {}", id, checked.error()));
  }
}

}  // namespace corvak::disa_aktarma
