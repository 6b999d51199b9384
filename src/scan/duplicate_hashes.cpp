#include "scan/duplicate_hashes.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "db/content_identity.h"
#include "makine/stage_counters.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "scan/kapak_secimi.h"
#include "scan/parmak_izi.h"
#include "scan/scan_environment.h"

namespace corvak::scan {

namespace {

// The picture measures tried without a result, by the picture's path.
constexpr std::string_view kAttemptTable = R"sql(
CREATE TABLE IF NOT EXISTS olcum_denemesi (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  gorsel TEXT NOT NULL,
  zaman INTEGER
))sql";

// A picture counts only while no failed attempt on that same path is noted.
constexpr std::string_view kCandidateWhere = R"sql(
FROM files f
LEFT JOIN olcum_denemesi d
  ON d.file_id = f.id AND d.gorsel = COALESCE(f.thumb_path, f.atlas_path)
WHERE f.deleted_at IS NULL
  AND ((f.content_id IS NULL AND f.size > 0)
    OR (f.dhash IS NULL AND COALESCE(f.thumb_path, f.atlas_path) IS NOT NULL
        AND d.file_id IS NULL)))sql";

}  // namespace

db::SqlResult<void> ensure_content_id_attempts(db::Connection& db) {
  return db.exec(kAttemptTable);
}

db::SqlResult<std::vector<HashCandidate>> content_id_candidates(db::Connection& db) {
  CORVAK_TRY(ensure_content_id_attempts(db));
  auto stmt = db.prepare(
      std::string("SELECT f.id, f.path, CASE WHEN d.file_id IS NULL THEN "
                  "COALESCE(f.thumb_path, f.atlas_path) END AS gorsel, f.content_id IS NULL ") +
      std::string(kCandidateWhere) + " ORDER BY COALESCE(f.captured_at, f.mtime) DESC");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<HashCandidate> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    rows.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_optional_text(2),
                    stmt->column_int64(3) != 0});
  }
  return rows;
}

db::SqlResult<std::int64_t> count_content_id_candidates(db::Connection& db) {
  CORVAK_TRY(ensure_content_id_attempts(db));
  return db.query_int64(std::string("SELECT COUNT(*) ") + std::string(kCandidateWhere));
}

db::SqlResult<std::int64_t> count_live_content_twins(db::Connection& db) {
  return db.query_int64(
      "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND (f.content_id IS NOT NULL AND "
      "(SELECT COUNT(*) "
      "FROM files f2 WHERE f2.content_id = f.content_id AND f2.deleted_at IS NULL) > 1)");
}

PictureMeasures ffmpeg_picture_measures() {
  // A flat picture has no sharpness worth storing, only a tone.
  return {[](const std::string& p) { return video_dhashes(p); },
          [](const std::string& p) -> std::optional<double> {
            const FrameStats stats = grab_gray_frame(p);
            if (stats.kind != FrameKind::Textured) return std::nullopt;
            return stats.value;
          }};
}

std::size_t dedupe_worker_count(std::size_t candidates, unsigned cores) {
  const std::size_t wanted = cores == 0 ? 2 : std::clamp<std::size_t>(2 * cores / 3, 2, 6);
  return std::min(candidates, wanted);
}

void hash_files_for_dedupe(DedupePassState& pass) {
  const std::size_t total = pass.candidates.size();
  for (;;) {
    const std::size_t index = pass.next.fetch_add(1);
    if (index >= total) return;
    if (stop_requested()) return;
    while (still_exports_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      if (stop_requested()) return;
    }
    const HashCandidate& candidate = pass.candidates[index];
    const FilePresence presence = file_presence(candidate.path);
    const auto started = std::chrono::steady_clock::now();

    HashResult result;
    result.file_id = candidate.id;
    if (candidate.needs_identity && !std::holds_alternative<FileCloudOnly>(presence)) {
      const auto* present = std::get_if<FilePresent>(&presence);
      const auto size = present ? static_cast<std::int64_t>(present->size) : 0;
      result.content_id = db::compute_content_id(candidate.path, size);
    }
    if (candidate.gorsel) {
      if (pass.measures.dhash) result.dhash = pass.measures.dhash(*candidate.gorsel);
      if (pass.measures.sharpness) result.sharpness = pass.measures.sharpness(*candidate.gorsel);
      // Without a difference hash the row would come back on every pass.
      if (!result.dhash) result.picture_failed = candidate.gorsel;
    }
    makine::count_stage_run(makine::performance_stage("hash"), started);

    const bool computed = result.content_id || result.dhash || result.sharpness;
    if (!computed) ++pass.nothing_computed;
    if ((computed || result.picture_failed) && pass.results) pass.results->send(std::move(result));

    std::lock_guard counted(pass.progress_mutex);
    const std::size_t done = ++pass.finished;
    if (done % 8 == 0 || done == total) report_progress({"dedup", "", done, total});
  }
}

namespace {

// The pass as its workers hold it: a worker left in a read of a card that
// stopped answering keeps it, so it outlives the call that waited for it.
struct OwnedPass {
  DedupePassState pass;
  std::mutex mutex;
  std::size_t running = 0;
  // While workers are left in reads, those volumes do not answer; the last
  // worker to come back drops them.
  std::vector<std::unique_ptr<StuckRead>> stuck;
};

// The volumes of the candidates that give no answer to a fresh look.
std::vector<std::filesystem::path> silent_volumes(const std::vector<HashCandidate>& candidates,
                                                  bool after_stop) {
  const auto mounts = read_mounts();
  std::set<std::filesystem::path> points;
  for (const auto& c : candidates) points.insert(mount_point_holding(c.path, mounts));
  std::vector<std::filesystem::path> silent;
  for (const auto& point : points)
    if (!point.empty() &&
        !(after_stop ? volume_answers_soon(point) : volume_answers_promptly(point)))
      silent.push_back(point);
  return silent;
}

}  // namespace

std::expected<DedupeOutcome, std::string> run_duplicate_hash_pass(
    const db::ConnectionAccess& access, PictureMeasures measures,
    std::optional<std::size_t> workers, DedupeWriteHooks hooks) {
  auto owned = std::make_shared<OwnedPass>();
  DedupePassState& pass = owned->pass;
  pass.measures = std::move(measures);
  std::optional<std::string> failure;
  auto held = access([&](db::Connection& db) {
    auto rows = content_id_candidates(db);
    if (!rows) {
      failure = rows.error().message;
      return;
    }
    pass.candidates = std::move(*rows);
  });
  if (!held) return std::unexpected(held.error());
  if (failure) return std::unexpected(*failure);

  DedupeOutcome outcome;
  outcome.candidates = pass.candidates.size();
  if (pass.candidates.empty()) return outcome;

  WorkQueueScope running;
  // The workers keep the only sender: the channel closes when the last ends.
  std::optional<app::Channel<HashResult>::Receiver> receiver;
  {
    auto made = app::Channel<HashResult>::make();
    pass.results.emplace(made.first);
    receiver.emplace(std::move(made.second));
  }
  const std::size_t count = workers.value_or(
      dedupe_worker_count(pass.candidates.size(), std::thread::hardware_concurrency()));
  // A thread the system refuses is done without: the workers started share
  // the list. Without any, the candidates wait for the next pass. The
  // workers are not joined: one left in a read of a card that stopped
  // answering holds up nothing.
  {
    std::lock_guard lock(owned->mutex);
    try {
      for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        std::thread([owned] {
          hash_files_for_dedupe(owned->pass);
          std::lock_guard done(owned->mutex);
          if (--owned->running == 0) owned->pass.results.reset();
        }).detach();
        ++owned->running;
      }
    } catch (const std::system_error&) {
    }
    if (owned->running == 0) {
      pass.results.reset();
      return std::unexpected(std::string("parmak izi işçisi başlatılamadı"));
    }
  }

  // A read that makes no progress for the stall limit, on a volume that does
  // not answer a fresh look either, is left behind, as is one still running
  // a moment after the user stopped.
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  std::size_t seen = 0;
  std::optional<Clock::time_point> stop_by;
  for (;;) {
    bool closed = false;
    auto result = receiver->recv_until(Clock::now() + std::chrono::milliseconds(100), closed);
    if (closed) break;
    const auto now = Clock::now();
    if (!result) {
      std::size_t finished = 0;
      {
        std::lock_guard counted(pass.progress_mutex);
        finished = pass.finished;
      }
      if (finished != seen) {
        seen = finished;
        last = now;
        continue;
      }
      if (stop_requested()) {
        if (!stop_by) stop_by = now + std::chrono::milliseconds(200);
        if (now < *stop_by) continue;
        (void)silent_volumes(pass.candidates, true);
        outcome.left_behind = true;
        break;
      }
      if (now - last < reader_stall_limit()) continue;
      const auto silent = silent_volumes(pass.candidates, false);
      if (silent.empty()) {
        last = Clock::now();
        continue;
      }
      std::lock_guard lock(owned->mutex);
      for (const auto& point : silent) {
        owned->stuck.push_back(std::make_unique<StuckRead>(point));
        write_log_line(kLogWarning, fill_in("parmak izi: {} yanıt vermiyor, okumaları bırakıldı",
                                            display_file_name(point)));
      }
      outcome.left_behind = true;
      break;
    }
    last = now;
    if (hooks.may_write && !hooks.may_write()) continue;
    (void)access([&](db::Connection& db) {
      std::optional<std::int64_t> dhash;
      if (result->dhash) dhash = std::bit_cast<std::int64_t>(*result->dhash);
      auto updated = db.execute(
          "UPDATE files SET content_id = COALESCE(content_id, ?2), dhash = COALESCE(?3, dhash), "
          "sharpness = COALESCE(?4, sharpness) WHERE id = ?1",
          result->file_id, result->content_id, dhash, result->sharpness);
      if (!updated) return;
      // Unnoted, the picture is only tried again at the next pass.
      if (result->picture_failed)
        (void)db.execute(
            "INSERT INTO olcum_denemesi (file_id, gorsel, zaman) VALUES (?1, ?2, "
            "CAST(strftime('%s', 'now') AS INTEGER)) ON CONFLICT(file_id) DO UPDATE SET "
            "gorsel = excluded.gorsel, zaman = excluded.zaman",
            result->file_id, *result->picture_failed);
      if (result->content_id || result->dhash || result->sharpness) {
        ++outcome.written;
        if (hooks.after_write) hooks.after_write(db, *result);
      }
    });
  }
  outcome.nothing_computed = pass.nothing_computed.load();
  return outcome;
}

}  // namespace corvak::scan
