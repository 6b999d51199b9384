/*
 * Links the making of preview copies to the catalogue: it picks the clips that need a copy,
 * supplies the streams and colour transfer to render with, and stores the path of the result.
 * Functions that may run ffprobe take the guarded catalogue and lock it just around their
 * statements, so a slow probe does not block other users of it. The others take a connection the
 * caller already holds.
 */
#include "uretim/copy_catalogue.h"

#include <chrono>

#include "db/catalogue_open.h"
#include "db/migration_backup.h"
#include "makine/bookkeeping.h"
#include "makine/stage_counters.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/ffprobe_helpers.h"
#include "scan/media_probe.h"
#include "yerel_oynatici/codec_tests.h"

namespace corvak::uretim {
namespace fs = std::filesystem;
namespace {

std::optional<std::uint32_t> stream_index(const std::optional<std::int64_t>& v) {
  // The column is a signed 64-bit integer, so -1 or 4294967296 reads as no choice instead of
  // wrapping into some other stream's index.
  if (!v || *v < 0 || *v > 4294967295LL) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

StreamChoice load_stream_choice(Catalogue& catalogue, std::int64_t file_id,
                                const fs::path& source) {
  {
    auto held = catalogue.lock();
    if (held) {
      auto stmt = (*held)->prepare("SELECT video_akisi, ses_akisi FROM files WHERE id = ?1");
      if (stmt && stmt->bind_all(file_id)) {
        auto row = stmt->step();
        if (row && *row) {
          // The video index decides for both: a stored audio index without a video index is
          // ignored and the pair comes from the probe. A lock or statement that fails also ends
          // there.
          if (auto video = stream_index(stmt->column_optional_int64(0)))
            return {video, stream_index(stmt->column_optional_int64(1))};
        }
      }
    }
  }
  const auto [video, audio] = scan::probe_stream_list(source);
  return {video, audio};
}

void set_proxy_path(db::Connection& db, std::int64_t file_id, const fs::path& copy) {
  auto done = db.execute("UPDATE files SET proxy_path = ?2 WHERE id = ?1", file_id, copy.string());
  if (!done)
    write_log_line(kLogWarning, fill_in("önizleme kopyası kataloğa yazılamadı (klip {}): {}",
                                        file_id, done.error().message));
}

fs::path catalogue_copies_folder(db::Connection& db) {
  if (auto file = db::catalogue_file_path(db)) return copies_folder(*file);
  return copies_folder(app_support_dir() / db::kCatalogueFileName);
}

db::SqlResult<std::vector<CandidateRow>> heavy_clip_candidates(db::Connection& db) {
  auto limit = makine::failure_limit_clause("kopya", "files");
  if (!limit) return std::unexpected(db::SqliteError::generic(limit.error()));
  // An empty path counts as no copy, like NULL. A clip marked 0 for preview still qualifies when
  // the stored reason is one of the two listed, since neither rules the clip out for good.
  const std::string sql =
      "SELECT id, path, pix_fmt, width, size, duration_ms, color_transfer, height, codec FROM "
      "files\n"
      " WHERE deleted_at IS NULL AND (proxy_path IS NULL OR proxy_path = '')\n"
      "   AND (yetenek_onizleme IS NULL OR yetenek_onizleme <> 0 OR yetenek_onizleme_neden IN "
      "('arac_yok', 'atlas_dusdu'))\n"
      "   AND " +
      *limit + "\n ORDER BY id";
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<CandidateRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The values fill CandidateRow by position, so the SELECT list and the struct's fields must
    // keep the same order.
    CandidateRow r{stmt->column_int64(0),          stmt->column_text(1),
                   stmt->column_optional_text(2),  stmt->column_optional_int64(3),
                   stmt->column_optional_int64(4), stmt->column_optional_int64(5),
                   stmt->column_optional_text(6),  stmt->column_optional_int64(7),
                   stmt->column_optional_text(8)};
    // Clips in a codec the web view plays get their copies on demand.
    if (yerel_oynatici::is_common_codec(r.codec)) continue;
    // A clip whose copy just failed, or whose volume stopped answering, is
    // set aside for the channel until the set empties, so a run started
    // right after does not try it again.
    if (makine::set_aside_for_now("kopya", r.id, r.path)) continue;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::optional<std::string> fill_probe_columns(Catalogue& catalogue, const CandidateRow& row) {
  // A stored pixel format means no probe at all, even when the transfer is NULL; the NULL is then
  // returned as it is.
  if (row.pix_fmt) return row.color_transfer;
  const auto started = std::chrono::steady_clock::now();
  const scan::MediaProbe probe = scan::probe_media(row.path);
  makine::count_stage_run(makine::performance_stage("probe"), started);
  std::optional<std::string> transfer = row.color_transfer;
  // Nothing is written after a failed probe, so the pixel format stays NULL and the next call
  // probes again.
  if (probe.failure != scan::ProbeFailure::None) return transfer;
  if (probe.pix_fmt) {
    if (auto held = catalogue.lock())
      (void)(*held)->execute("UPDATE files SET pix_fmt = ?2 WHERE id = ?1", row.id, *probe.pix_fmt);
  }
  if (probe.color_transfer) {
    if (auto held = catalogue.lock())
      (void)(*held)->execute("UPDATE files SET color_transfer = ?2 WHERE id = ?1", row.id,
                             *probe.color_transfer);
    // The probed value is returned even if its UPDATE failed, so this render still uses the right
    // colours.
    transfer = probe.color_transfer;
  }
  return transfer;
}

}  // namespace corvak::uretim
