/*
 * Wipes the stored analysis and brings the in-memory progress back in line with it, and also sets
 * the short list the analysis takes first. The wipe pauses the analysis and moves the generation
 * on before it touches any row. Rows then go inside a savepoint under the catalogue lock, and
 * channel states and frame files follow once that lock is released. A database error returns
 * early, so those last steps run only after a successful delete.
 */
#include "sense/temizle.h"

#include <algorithm>
#include <system_error>

#include "app/app_state.h"
#include "db/change_notification.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "makine/bookkeeping.h"
#include "makine/channel_state.h"
#include "makine/failures.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "sense/front_of_queue.h"

namespace corvak::sense {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kViewingPriorityLength = 12;

// Statements whose deleted rows are counted, then those that are not.
constexpr std::string_view kCounted[] = {
    "DELETE FROM moments WHERE kind IN ('transcript', 'ocr', 'speech_activity', 'visual') "
    "AND source IN ('ai', 'clip_search')",
    "DELETE FROM ham_desifre",
    "DELETE FROM embeddings",
};
constexpr std::string_view kVisualResults = "DELETE FROM gorsel_cozumu";
constexpr std::string_view kCountedAfter[] = {"DELETE FROM ses_izi", "DELETE FROM cozum_hatasi"};
constexpr std::string_view kRefreshRequests = "DELETE FROM yenileme_istegi";
constexpr std::string_view kSenseTables =
    "DELETE FROM sense_etiket; DELETE FROM sense_karar_izi; DELETE FROM sense_etiketlenen;";

// Needs a savepoint opened by the caller: a failing statement ends the run with earlier tables
// already emptied, and the caller's rollback brings them back.
db::SqlResult<std::int64_t> delete_analysis_rows(db::Connection& db) {
  std::int64_t counted = 0;
  const auto counted_run = [&](std::string_view sql) -> db::SqlResult<void> {
    auto done = db.execute(sql);
    // The count is read straight after its own statement, before another one can replace it.
    // Failed statements add nothing.
    if (done) counted += db.changes();
    return done;
  };
  for (auto sql : kCounted) CORVAK_TRY(counted_run(sql));
  CORVAK_TRY(db.execute(kVisualResults));
  for (auto sql : kCountedAfter) CORVAK_TRY(counted_run(sql));
  CORVAK_TRY(db.execute(kRefreshRequests));
  // One string holds three statements, hence exec here and not execute. These rows stay out of the
  // returned total.
  CORVAK_TRY(db.exec(kSenseTables));
  return counted;
}

// The visual and speech blocks back to their cleared state, as a catalogue replacement leaves them.
void clear_channel_progress() {
  auto counters = makine::channel_counters().lock();
  // Without the lock the counters keep their old values, and the wipe goes on regardless.
  if (!counters) return;
  (*counters)->gorsel.reset();
  (*counters)->konusma.reset();
  (*counters)->last_report = makine::mono_now();
}

}  // namespace

std::expected<std::int64_t, std::string> clear_sense_results(app::AppState& state) {
  CORVAK_TRY(makine::set_channel_paused(&state, "sense", true));
  // fetch_add answers the old number, so 1 is added to get the one now in force: a stored 4 gives
  // 5 here. A failed delete does not take the new generation back.
  const std::uint64_t generation =
      state.catalogue_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  write_log_line(kLogInfo,
                 fill_in("katalog nesli {} — önceki neslin sonuçları yazılmayacak", generation));
  clear_channel_progress();

  std::int64_t deleted = 0;
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(db.error());
    if (auto opened = db::open_savepoint(**db); !opened)
      return std::unexpected(opened.error().message);
    auto rows = delete_analysis_rows(**db);
    if (!rows) {
      db::rollback_savepoint(**db);
      return std::unexpected(rows.error().message);
    }
    if (auto released = db::release_savepoint(**db); !released)
      return std::unexpected(released.error().message);
    deleted = *rows;
    db::clear_changed_file_log();
    // The savepoint is already released, so an error from here on is reported with the rows gone.
    // The catalogue lock is still held.
    if (auto rebuilt = db::rebuild_search_index(**db); !rebuilt)
      return std::unexpected(rebuilt.error().message);
  }

  for (auto channel : {"gorsel", "konusma", "ocr"}) makine::reset_channel_state(channel);
  makine::clear_channel_rest_marks();
  makine::forget_unreachable_clips();

  const fs::path frames = state.thumbs_dir.parent_path() / "atlas" / "model";
  std::error_code ec;
  if (fs::exists(frames, ec)) {
    fs::remove_all(frames, ec);
    // Leftover frames only cause a warning; the call still succeeds with its row count.
    if (ec) write_log_line(kLogWarning, fill_in("model kareleri silinemedi: {}", ec.message()));
  }
  write_log_line(
      kLogInfo,
      fill_in("Sense çözümlemeleri silindi ({} satır); çözümleme kullanıcıyı bekliyor", deleted));
  return deleted;
}

std::vector<std::int64_t> viewing_priority_of(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> out;
  for (auto id : ids) {
    // Checked before each id, so reading stops once the list is full. The output never exceeds 12
    // entries, which keeps the linear search for duplicates short: 7, 7, 3 gives 7, 3.
    if (out.size() == kViewingPriorityLength) break;
    if (std::ranges::find(out, id) == out.end()) out.push_back(id);
  }
  return out;
}

void set_viewing_priority(const std::vector<std::int64_t>& ids) {
  auto list = front_of_queue().lock();
  if (!list) return;
  **list = viewing_priority_of(ids);
}

}  // namespace corvak::sense
