/*
 * Decides what a failed or successful clip analysis means for the clip and for its channel. A
 * failure goes through record_analysis_failure, which counts it in cozum_hatasi and in the
 * worker's FailureStreak; clear_analysis_failure, for a success, wipes the clip's row and the
 * whole streak. The fifth failure without a success between sets a rest mark in g_rest, which
 * channel_resting reads and end_channel_retry moves on, under g_rest_mutex. Other functions queue
 * clips for another analysis in yenileme_istegi, delete failure rows and build a filter for file
 * queries.
 */
#include "makine/failures.h"

#include <array>
#include <mutex>
#include <optional>

#include "app/app_state.h"
#include "app/outcome_counts.h"
#include "makine/bookkeeping.h"
#include "makine/machine_clock.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "runtime/usage_counts.h"

namespace corvak::makine {
namespace {

std::atomic<std::uint8_t> g_ocr_timeout{0};

// Without `resting` the other fields do not count. A rest starts with `resting` and `since` set,
// channel_resting opens the retry, and end_channel_retry turns `retry_open` into `retried`, after
// which elapsed time no longer matters.
struct RestMark {
  bool resting = false;
  bool retried = false;
  bool retry_open = false;
  std::optional<MonotonicClock::time_point> since;
};
std::mutex g_rest_mutex;
std::array<RestMark, 3> g_rest;

std::optional<std::size_t> rest_index(std::string_view channel) {
  if (channel == "gorsel") return 0;
  if (channel == "konusma") return 1;
  if (channel == "ocr") return 2;
  return std::nullopt;
}

// The clip's media facts for the outcome event; none when they cannot be read.
std::optional<app::MediaDescriptor> clip_media(db::Connection& db, std::int64_t file_id) {
  auto statement = db.prepare(
      "SELECT codec, width, height, fps, pix_fmt, color_transfer,\n"
      "                    kare_hizi_degisken, camera_raw, file_name\n"
      "               FROM files WHERE id = ?1");
  if (!statement || !statement->bind(1, file_id)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  app::MediaEventInput in;
  in.codec = statement->column_optional_text(0);
  in.width = statement->column_optional_int64(1);
  in.height = statement->column_optional_int64(2);
  in.fps = statement->column_optional_double(3);
  in.pixel_format = statement->column_optional_text(4);
  in.color_transfer = statement->column_optional_text(5);
  in.vfr = statement->column_optional_int64(6).value_or(0) != 0;
  in.camera = statement->column_optional_text(7);
  in.file_name = statement->column_optional_text(8);
  return app::classify_media_codec(in);
}

// A failed analysis of a sense channel as an outcome of its stage.
void count_failed_analysis(app::AppState& state, std::string_view channel, std::int64_t file_id,
                           bool timed_out) {
  std::optional<app::MediaDescriptor> media;
  // The catalogue is held only for this read; without it the outcome is still counted, just
  // without media facts.
  if (auto db = state.catalogue.lock()) media = clip_media(**db, file_id);
  const app::OutcomeStage stage = channel == "gorsel" ? app::OutcomeStage::SenseGorsel
                                  : channel == "ocr"  ? app::OutcomeStage::SenseYazi
                                                      : app::OutcomeStage::SenseKonusma;
  const std::string code =
      timed_out ? "zaman_asimi" : fill_in("{}.motor", channel == "konusma" ? "whisper" : "vision");
  add_usage_count(app::outcome_measure_key(stage, false, media), 1);
  app::record_outcome_event(stage, false, code, media, {});
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), since SQLite's substr counts
// characters in text: "ç" is the two bytes C3 A7 and adds 1.
std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

void set_ocr_timeout_mark(OcrTimeout mark) { g_ocr_timeout.store(static_cast<std::uint8_t>(mark)); }
// The exchange reads and clears in one step, so one mark can excuse or explain only one failure.
OcrTimeout take_ocr_timeout_mark() { return static_cast<OcrTimeout>(g_ocr_timeout.exchange(0)); }

void clear_analysis_failure(db::Connection& db, FailureStreak& streak, std::int64_t file_id) {
  // The streak ends even when the delete below fails, because only failures in a row may rest a
  // channel.
  streak.failed_ids.clear();
  if (auto done = db.execute("DELETE FROM cozum_hatasi WHERE file_id = ?1 AND kanal = ?2", file_id,
                             streak.kanal);
      !done) {
    write_log_line(kLogWarning, fill_in("çözümleme hatası silinemedi (klip {}): {}", file_id,
                                        done.error().message));
  }
}

// Takes the catalogue up to three times, each time briefly, and never together with g_rest_mutex.
// An unreachable file or an excused timeout leaves before any counting, so it neither lengthens
// nor ends the streak.
bool record_analysis_failure(app::AppState& state, FailureStreak& streak, std::int64_t file_id,
                             const std::filesystem::path& path, std::string_view reason) {
  note_unreachable_clip(streak.kanal, file_id);
  if (clip_file_unreachable(path)) return false;
  bool timed_out = false;
  if (streak.kanal == "ocr") {
    const auto mark = take_ocr_timeout_mark();
    if (mark == OcrTimeout::Excused) return false;
    timed_out = mark == OcrTimeout::Plain;
  }
  if (rest_index(streak.kanal)) {
    add_usage_count(fill_in("{}.cozulemedi", streak.kanal), 1);
    count_failed_analysis(state, streak.kanal, file_id, timed_out);
  }
  if (auto db = state.catalogue.lock()) {
    if (auto counted = count_analysis_failure(**db, file_id, streak.kanal, reason); !counted) {
      write_log_line(kLogWarning, fill_in("çözümleme hatası yazılamadı (klip {}): {}", file_id,
                                          counted.error().message));
    }
  }
  // With 4 ids before this one, this is the fifth and the code goes on to rest the channel; with 3
  // it stops here.
  const std::size_t before = streak.failed_ids.size();
  streak.failed_ids.push_back(file_id);
  if (before < 4) return false;

  if (auto index = rest_index(streak.kanal)) {
    std::lock_guard l(g_rest_mutex);
    g_rest[*index].since = mono_now();
    g_rest[*index].resting = true;
    g_rest[*index].retried = false;
    g_rest[*index].retry_open = false;
  }
  write_log_line(kLogError, fill_in("{}: motor {} klipte art arda düştü — kanal bu oturumda durdu",
                                    streak.kanal, streak.failed_ids.size()));
  const std::vector<std::int64_t> taken = std::exchange(streak.failed_ids, {});
  auto db = state.catalogue.lock();
  if (!db) return true;
  db::Connection& c = **db;
  // The decrements and the delete stand or fall together; a partial give-back would blame some
  // clips for the broken engine and not others.
  if (auto sp = c.exec("SAVEPOINT corvak_islem"); !sp) {
    write_log_line(kLogWarning, fill_in("çözümleme hatası geri alınamadı: {}", sp.error().message));
    return true;
  }
  db::SqlResult<void> step;
  for (auto id : taken) {
    step = c.execute("UPDATE cozum_hatasi SET sayi = sayi - 1 WHERE file_id = ?1 AND kanal = ?2",
                     id, streak.kanal);
    if (!step) break;
  }
  // A clip whose count was 1 has fallen to 0 and loses its row; one that had failed before, say at
  // 3, stays with 2.
  if (step) step = c.exec("DELETE FROM cozum_hatasi WHERE sayi <= 0");
  if (step) step = c.exec("RELEASE corvak_islem");
  if (!step) {
    (void)c.exec("ROLLBACK TO corvak_islem; RELEASE corvak_islem");
    write_log_line(kLogWarning,
                   fill_in("çözümleme hatası geri alınamadı: {}", step.error().message));
  }
  return true;
}

// Asking can change the state: the first question 600 s or more after the rest began opens the
// retry and answers false. With a rest begun at 0 s, 599 s answers true, 600 s false, and later
// questions stay false while the retry is open.
bool channel_resting(std::string_view channel) {
  const auto index = rest_index(channel);
  if (!index) return false;
  {
    std::lock_guard l(g_rest_mutex);
    RestMark& mark = g_rest[*index];
    if (!mark.resting || mark.retry_open) return false;
    if (mark.retried || !mark.since || mono_now() - *mark.since < std::chrono::seconds(600))
      return true;
    mark.retry_open = true;
  }
  write_log_line(kLogInfo, fill_in("{}: kanal süre sonunda yeniden deneniyor", channel));
  return false;
}

void end_channel_retry(std::string_view channel) {
  const auto index = rest_index(channel);
  if (!index) return;
  std::lock_guard l(g_rest_mutex);
  RestMark& mark = g_rest[*index];
  // No retry is open when five failures during it already began a new rest; setting `retried` then
  // would take away that rest's own retry.
  if (!mark.retry_open) return;
  mark.retry_open = false;
  mark.retried = true;
}

void clear_channel_rest_marks() {
  std::lock_guard l(g_rest_mutex);
  g_rest = {};
}

void clear_channel_rest_mark(std::string_view channel) {
  const auto index = rest_index(channel);
  if (!index) return;
  std::lock_guard l(g_rest_mutex);
  g_rest[*index] = {};
}

// All ids go in or none do. A clip has one row per channel, so a repeated request renews its
// reason and time; deleted or unknown ids select nothing and add 0, while an id listed twice
// counts twice.
db::SqlResult<std::int64_t> request_reanalysis(db::Connection& db,
                                               const std::vector<std::int64_t>& file_ids,
                                               std::string_view kanal, std::string_view neden) {
  if (file_ids.empty()) return 0;
  CORVAK_TRY(db.exec("SAVEPOINT corvak_islem"));
  auto fail = [&](db::SqliteError e) -> db::SqlResult<std::int64_t> {
    (void)db.exec("ROLLBACK TO corvak_islem; RELEASE corvak_islem");
    return std::unexpected(std::move(e));
  };
  auto stmt = db.prepare(
      "INSERT INTO yenileme_istegi (file_id, kanal, neden, istendi_at)\n"
      "             SELECT id, ?2, ?3, CAST(strftime('%s', 'now') AS INTEGER) FROM files\n"
      "              WHERE id = ?1 AND deleted_at IS NULL\n"
      "             ON CONFLICT(file_id, kanal) DO UPDATE SET\n"
      "                neden = excluded.neden, istendi_at = excluded.istendi_at");
  if (!stmt) return fail(stmt.error());
  std::int64_t changed = 0;
  for (auto id : file_ids) {
    stmt->reset();
    if (auto b = stmt->bind_all(id, kanal, neden); !b) return fail(b.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
    changed += db.query_int64("SELECT changes()").value_or(0);
  }
  if (auto rel = db.exec("RELEASE corvak_islem"); !rel) return fail(rel.error());
  return changed;
}

// Folder /a/b becomes the prefix /a/b/, so /a/bc stays in. Comparing with substr rather than LIKE
// keeps % and _ in folder names literal.
std::string exclusion_clause(const std::vector<std::string>& folder_prefixes,
                             const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::string prefix : folder_prefixes) {
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    // A folder of slashes alone ends up empty and is skipped; otherwise it would shut out every
    // absolute path.
    if (prefix.empty()) continue;
    prefix += '/';
    std::string quoted;
    for (char c : prefix) {
      quoted += c;
      if (c == '\'') quoted += '\'';
    }
    // The length comes from the unquoted prefix: /it's/ counts 6 although its literal has the
    // quote doubled, as SQLite compares the parsed value.
    out += fill_in(" AND substr(path, 1, {}) <> '{}'", characters(prefix), quoted);
  }
  if (!ids.empty()) {
    std::string list;
    for (auto id : ids) {
      if (!list.empty()) list += ',';
      list += std::to_string(id);
    }
    out += " AND id NOT IN (" + list + ")";
  }
  return out;
}

namespace {
// The preview-capability condition, with the alias prefix filled in (here none).
std::string preview_capability_condition(std::string_view prefix) {
  std::string p(prefix);
  return "(" + p + "yetenek_onizleme IS NULL\n      OR " + p + "yetenek_onizleme <> 0\n      OR " +
         p + "yetenek_onizleme_neden IN ('arac_yok', 'atlas_dusdu'))";
}
}  // namespace

db::SqlResult<std::int64_t> forget_decode_failures(db::Connection& db) {
  const std::string sql =
      "DELETE FROM cozum_hatasi\n              WHERE file_id IN (SELECT id FROM files WHERE " +
      preview_capability_condition("") + ")";
  CORVAK_TRY(db.exec(sql));
  // Counts rows, so a clip with failures on two channels adds 2.
  return db.changes();
}

db::SqlResult<std::int64_t> count_reanalysis_requests(db::Connection& db,
                                                      std::string_view channel) {
  return db.query_int64(
      "SELECT COUNT(*) FROM yenileme_istegi y JOIN files f ON f.id = y.file_id\n"
      "WHERE y.kanal = ?1 AND f.deleted_at IS NULL",
      channel);
}

}  // namespace corvak::makine
