/*
 * Writes a clip's sound trace to its ses_izi row and finds its listening copy again. The row
 * carries the layout version that the request query compares, so writing it also ends the clip's
 * need for a new build.
 */
#include "ses_olcumu/trace_store.h"

#include <cstddef>
#include <span>

namespace corvak::ses_olcumu {
namespace {

// A view, not a copy: the vector must stay alive and unchanged while the span is in use.
std::span<const std::byte> bytes_of(const std::vector<std::uint8_t>& v) {
  return std::as_bytes(std::span<const std::uint8_t>(v));
}

}  // namespace

std::filesystem::path audio_trace_folder(const std::filesystem::path& base) {
  return base / "proxies" / "ses";
}

db::SqlResult<void> write_sound_trace(db::Connection& db, std::int64_t file_id,
                                      const SoundTrace& trace,
                                      const std::optional<std::string>& listening) {
  // OR REPLACE puts in a whole new row, so nothing of an older trace remains and every column must
  // be listed here.
  auto stmt = db.prepare(
      "INSERT OR REPLACE INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, olaylar, "
      "dinleme, dalga, dalga_ms, sahne)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  // This binds ?1 to ?5; the rest are bound by number and must follow the column list. The first
  // failure returns before the statement runs, leaving the old row in place.
  auto bound =
      stmt->bind_all(file_id, kSoundTraceVersion, trace.sure_ms, trace.ort_db, trace.tepe_db);
  if (!bound) return bound;
  if (bound = stmt->bind_blob(6, bytes_of(trace.zarf)); !bound) return bound;
  if (bound = stmt->bind(7, olaylar_json(trace.olaylar)); !bound) return bound;
  if (bound = stmt->bind(8, listening); !bound) return bound;
  if (bound = stmt->bind_blob(9, bytes_of(trace.dalga)); !bound) return bound;
  if (bound = stmt->bind(10, trace.dalga_ms); !bound) return bound;
  if (bound = stmt->bind(11, trace.sahne); !bound) return bound;
  return stmt->run();
}

db::SqlResult<std::optional<std::string>> load_listening_copy(db::Connection& db,
                                                              std::int64_t file_id) {
  // The version is not compared, so a row of an older layout still gives its copy.
  return db.query_optional_text("SELECT dinleme FROM ses_izi WHERE file_id = ?1", file_id);
}

}  // namespace corvak::ses_olcumu
