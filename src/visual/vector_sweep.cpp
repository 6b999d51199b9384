/*
 * Reads through the stored visual vectors once, deletes the ones that cannot be used and asks for
 * a new analysis of the clips that lost embeddings. find_invalid only collects ids, remove_invalid
 * deletes them inside a savepoint, and the version setting is written last, after both have
 * succeeded. A process-wide flag limits this to one attempt per process, and the setting keeps
 * later processes from repeating a completed sweep. stored_vector_valid is the test applied to
 * every row and needs no database.
 */
#include "visual/vector_sweep.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/change_notification.h"
#include "db/savepoint.h"
#include "db/settings.h"
#include "makine/failures.h"
#include "makine/visual_model_client.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::visual {
namespace {

std::atomic<bool> sweep_tried{false};

// A completed sweep is a version above 0 written as a signed decimal.
bool sweep_recorded(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string_view text = *value;
  // std::from_chars does not accept a leading plus, so it is dropped here. "+1" and "1" count as
  // recorded; "0", "-1" and "1x" do not.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::int64_t version = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  return error == std::errc() && end == text.data() + text.size() && version > 0;
}

struct Findings {
  std::vector<std::int64_t> embedding_ids, file_ids, moment_ids;
};

db::SqlResult<void> find_invalid(db::Connection& db, Findings& found) {
  {
    auto rows = db.prepare("SELECT id, file_id, model, dim, vec FROM embeddings");
    if (!rows) return std::unexpected(rows.error());
    for (;;) {
      auto row = rows->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      // A row whose id, file_id or dim is not an integer, NULL included, ends the search with an
      // error, so nothing is deleted and the sweep is not recorded as completed.
      if (rows->column_type(0) != SQLITE_INTEGER || rows->column_type(1) != SQLITE_INTEGER ||
          rows->column_type(3) != SQLITE_INTEGER)
        return std::unexpected(db::SqliteError::generic("embeddings: okunamayan satır"));
      const auto blob = rows->column_blob(4);
      if (!stored_vector_valid(blob, rows->column_optional_text(2), rows->column_int64(3))) {
        found.embedding_ids.push_back(rows->column_int64(0));
        found.file_ids.push_back(rows->column_int64(1));
      }
    }
  }
  auto rows = db.prepare(
      "SELECT id, model, vec FROM moments\n"
      "WHERE kind = 'visual' AND source = 'clip_search' AND vec IS NOT NULL");
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (rows->column_type(0) != SQLITE_INTEGER)
      return std::unexpected(db::SqliteError::generic("moments: okunamayan satır"));
    const auto blob = rows->column_blob(2);
    // The query for moments reads no dim, so the size is tested only against the visual model's
    // 768.
    if (!stored_vector_valid(blob, rows->column_optional_text(1), std::nullopt))
      found.moment_ids.push_back(rows->column_int64(0));
  }
  // std::ranges::unique drops only neighbouring duplicates, hence the sort: 7, 3, 7 becomes 3, 7.
  // A clip with many bad vectors is thus requested and counted once.
  std::ranges::sort(found.file_ids);
  found.file_ids.erase(std::ranges::unique(found.file_ids).begin(), found.file_ids.end());
  return {};
}

db::SqlResult<void> remove_invalid(db::Connection& db, const Findings& found) {
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  // Called on the spot, so that every early return inside ends at the single rollback below.
  auto deleted = [&]() -> db::SqlResult<void> {
    for (std::int64_t id : found.embedding_ids)
      if (auto d = db.execute("DELETE FROM embeddings WHERE id = ?1", id); !d) return d;
    for (std::int64_t id : found.moment_ids)
      if (auto d = db.execute("DELETE FROM moments WHERE id = ?1", id); !d) return d;
    for (std::int64_t file : found.file_ids)
      for (std::string_view sql : {"DELETE FROM sense_etiket WHERE file_id = ?1",
                                   "DELETE FROM sense_karar_izi WHERE file_id = ?1",
                                   "DELETE FROM sense_etiketlenen WHERE file_id = ?1"})
        if (auto d = db.execute(sql, file); !d) return d;
    return {};
  }();
  if (!deleted) {
    db::rollback_savepoint(db);
    return deleted;
  }
  if (auto released = db::release_savepoint(db); !released) return released;
  CORVAK_TRY(makine::request_reanalysis(db, found.file_ids, "gorsel", "gecersiz-vektor"));
  db::record_changed_file_ids(found.file_ids);
  return {};
}

}  // namespace

bool stored_vector_valid(std::span<const std::byte> blob, std::optional<std::string_view> model,
                         std::optional<std::int64_t> dim) {
  // Four bytes per value: a blob of 3070 bytes was cut inside a float, while 3072 bytes hold 768
  // values.
  if (blob.empty() || blob.size() % 4 != 0) return false;
  const std::size_t count = blob.size() / 4;
  if (dim && *dim != static_cast<std::int64_t>(count)) return false;
  if (model && makine::is_visual_model_name(*model) && count != 768) return false;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, blob.data() + 4 * i, 4);
    // The blob holds little-endian floats, so the bytes are swapped on a big-endian machine.
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    const float value = std::bit_cast<float>(bits);
    if (!std::isfinite(value)) return false;
    sum += static_cast<double>(value) * value;
  }
  const double length = std::sqrt(sum);
  // The same length bound as in check_frame_vectors; a different one here would delete vectors
  // that were accepted for storing.
  return std::isfinite(length) && length > 1.1920928955078125e-7;
}

void sweep_invalid_vectors(db::Connection& db) {
  // The flag is set before any work, so a failed attempt is not repeated until the next process.
  if (sweep_tried.exchange(true)) return;
  if (sweep_recorded(db::read_setting(db, kVectorCheckSetting))) return;
  Findings found;
  auto outcome = find_invalid(db, found);
  if (outcome && !(found.embedding_ids.empty() && found.moment_ids.empty()))
    outcome = remove_invalid(db, found);
  if (!outcome) {
    write_log_line(kLogWarning,
                   fill_in("geçersiz vektör taraması yapılamadı: {}", outcome.error().message));
    return;
  }
  // file_ids comes from embeddings alone; when only moments were invalid they are deleted without
  // this line.
  if (!found.file_ids.empty())
    write_log_line(kLogWarning,
                   fill_in("görüntü: {} klipte geçersiz vektör bulundu, yalnız onlar yeniden "
                           "çözülecek",
                           found.file_ids.size()));
  // Reached also when nothing invalid was found. If this write fails, the next process simply
  // sweeps again.
  auto written = db.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      kVectorCheckSetting, kVectorCheckVersion);
  if (!written)
    write_log_line(kLogWarning,
                   fill_in("vektör taraması sürümü yazılamadı: {}", written.error().message));
}

void reset_vector_sweep_for_tests() { sweep_tried.store(false); }

}  // namespace corvak::visual
