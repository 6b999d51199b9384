/*
 * Refreshes catalogue rows whose source files changed on disk after import. check_export_sources
 * wraps the catalogue lock in an access function and passes each id through
 * source_changed_since_import, which compares size and mtime, then asks for a content recheck, and
 * probes and rewrites the row only if that recheck resets it. The file status read and the probe
 * run outside the accesses opened here.
 */
#include "komut/disa_aktarma/source_check.h"

#include <variant>

#include "db/content_identity.h"
#include "db/file_rows.h"
#include "db/file_upsert.h"
#include "komut/gozat/import_view.h"
#include "platform/path_queries.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/catalogue_bridge.h"
#include "scan/media_record.h"
#include "surec/programs.h"

namespace corvak::disa_aktarma {

std::expected<Guarded<db::Connection>::Guard, std::string> lock_catalogue(lib::AppState& state) {
  return state.catalogue.lock();
}

// True means the row was rewritten. False also covers a missing row, an absent file and a probe
// that cannot run now, so it does not prove the file unchanged.
std::expected<bool, std::string> source_changed_since_import(const db::ConnectionAccess& catalogue,
                                                             std::int64_t file_id) {
  std::optional<db::FileStatRow> row;
  // The access body returns nothing, so a failed query is carried out through this variable;
  // `read` only tells whether access was obtained.
  std::optional<std::string> query_error;
  auto read = catalogue([&](db::Connection& db) {
    auto found = db::load_file_stat_row(db, file_id);
    if (!found) query_error = found.error().message;
    else row = std::move(*found);
  });
  if (!read) return std::unexpected(std::move(read).error());
  if (query_error) return std::unexpected(std::move(*query_error));
  if (!row) return false;

  const auto presence = file_presence(row->path);
  const auto* present = std::get_if<FilePresent>(&presence);
  if (!present) return false;
  const auto size = static_cast<std::int64_t>(present->size);
  const auto mtime = static_cast<std::int64_t>(present->mtime);
  // Both must match to stop here: the same size with an mtime one second later still goes on to
  // the recheck.
  if (size == row->size && mtime == row->mtime) return false;

  auto recheck = db::recheck_changed_file_content(catalogue, row->path, size, mtime);
  if (!recheck) return std::unexpected(std::move(recheck).error());
  if (recheck->kind != db::ContentRecheck::Kind::Reset) return false;
  write_log_line(kLogWarning, fill_in("kaynak dosya içe aktarmadan sonra değişmiş, katalog tazeleniyor: {}",
                                      short_display_path(row->path)));

  MediaProbe probe;
  if (ffprobe_available()) probe = komut::timed_probe(row->path);
  else probe.failure = ProbeFailure::ToolMissing;
  // NotNow leaves before the upsert, while a missing ffprobe goes on and is recorded with its
  // failure.
  if (probe.failure == ProbeFailure::NotNow) return false;

  const db::MediaRecord record =
      to_catalogue_record(build_media_record(row->path, size, mtime, std::move(probe), std::nullopt));
  std::optional<std::string> write_error;
  auto wrote = catalogue([&](db::Connection& db) {
    auto done = db::upsert_probed_file(db, record, static_cast<std::int64_t>(unix_time_secs()),
                                       scan_upsert_services());
    if (!done) write_error = done.error().message;
  });
  if (!wrote) return std::unexpected(std::move(wrote).error());
  if (write_error) return std::unexpected(std::move(*write_error));
  return true;
}

void check_export_sources(lib::AppState& state, const std::vector<std::int64_t>& ids) {
  // The guard lives for one body, so the catalogue is released between steps. It captures state by
  // reference and must not outlive this call.
  const db::ConnectionAccess access =
      [&state](const std::function<void(db::Connection&)>& body) -> std::expected<void, std::string> {
    auto held = lock_catalogue(state);
    if (!held) return std::unexpected(std::move(held).error());
    body(**held);
    return {};
  };
  // A clip that fails is logged and the loop goes on to the next.
  for (const std::int64_t id : ids) {
    auto checked = source_changed_since_import(access, id);
    if (!checked)
      write_log_line(kLogWarning, fill_in("klip {} diskle karşılaştırılamadı: {}", id, checked.error()));
  }
}

}  // namespace corvak::disa_aktarma
