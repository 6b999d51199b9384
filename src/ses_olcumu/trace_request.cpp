/*
 * Reads a clip's stored sound trace as JSON and builds a missing one on request. A request goes
 * through its checks, takes the process-wide busy flag and queues a job on the blocking pool; the
 * job measures the clip, writes the row and emits the event, after which read_sound_trace can
 * return the result. The flag is given back by the job as it ends, or by BusyRelease when the job
 * is dropped unrun. The catalogue lock is held for the query and for the write, not while the
 * volume is asked or the clip is measured.
 */
#include "ses_olcumu/trace_request.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include "app/app.h"
#include "app/volume_silent.h"
#include "makine/engines.h"
#include "makine/stage_counters.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "ses_olcumu/clip_trace.h"
#include "ses_olcumu/trace_store.h"
#include "surec/programs.h"

namespace corvak::ses_olcumu {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

ojson byte_array(const std::vector<std::byte>& bytes) {
  ojson list = ojson::array();
  // std::byte is not a number to the JSON library, so each is cast: the bytes 00 FF become
  // [0,255].
  for (const auto b : bytes) list.push_back(static_cast<int>(b));
  return list;
}

// JSON has no NaN or infinity, so those become null just as a NULL column does.
ojson finite_or_null(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

void clear_busy() { sound_trace_request_busy().store(false, std::memory_order_release); }

// Clears the busy flag when the blocking pool drops the job before it has
// run; once the job ran (and cleared the flag itself) it is disarmed, so a
// late release can never clear the flag of a newer request.
struct BusyRelease {
  std::atomic<bool> armed{true};
  ~BusyRelease() {
    if (armed.load()) clear_busy();
  }
};

}  // namespace

std::atomic<bool>& sound_trace_request_busy() {
  static std::atomic<bool> busy{false};
  return busy;
}

// A clip without a row is a success holding an empty optional; the error side is kept for a failed
// prepare, bind or step.
db::SqlResult<std::optional<ojson>> read_sound_trace(db::Connection& db, std::int64_t file_id) {
  auto stmt = db.prepare(
      "SELECT sure_ms, ort_db, tepe_db, zarf, olaylar, dinleme, dalga, dalga_ms FROM ses_izi "
      "WHERE file_id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind_all(file_id));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<ojson>{};

  // ordered_json keeps insertion order, so the order of these assignments is the order the page
  // reads.
  ojson trace;
  trace["sure_ms"] = stmt->column_int64(0);
  trace["adim_ms"] = kEnvelopeStepMs;
  trace["ort_db"] = finite_or_null(stmt->column_optional_double(1));
  trace["tepe_db"] = finite_or_null(stmt->column_optional_double(2));
  trace["zarf"] = byte_array(stmt->column_blob(3));
  const auto events = stmt->column_optional_text(4);
  // Parsing runs with exceptions off: a NULL column and broken JSON both end as a discarded value,
  // which becomes an empty list below.
  ojson parsed = events ? ojson::parse(*events, nullptr, false) : ojson(ojson::value_t::discarded);
  trace["olaylar"] = parsed.is_discarded() ? ojson::array() : std::move(parsed);
  // Tells whether a copy's name is stored; the disk is not looked at.
  trace["dinlenebilir"] = stmt->column_type(5) != SQLITE_NULL;
  trace["dalga"] =
      stmt->column_type(6) == SQLITE_NULL ? ojson::array() : byte_array(stmt->column_blob(6));
  trace["dalga_ms"] = stmt->column_optional_int64(7).value_or(0);
  return std::optional<ojson>(std::move(trace));
}

std::expected<bool, std::string> request_sound_trace(const std::shared_ptr<app::App>& app,
                                                     std::int64_t file_id) {
  auto state = app ? app->try_state() : nullptr;
  if (!state || state->stop_passes.load(std::memory_order_acquire)) return false;
  if (!ffmpeg_available()) return false;

  std::optional<std::string> path;
  {
    // The lock ends with this block, so a slow card below cannot hold up other users of the
    // catalogue.
    auto db = state->catalogue.lock();
    if (!db) return false;
    auto found = (*db)->query_optional_text(
        "SELECT path FROM files WHERE id = ?1 AND deleted_at IS NULL AND (audio_db IS NULL OR "
        "audio_db > -98.0) AND NOT EXISTS (SELECT 1 FROM ses_izi s WHERE s.file_id = files.id "
        "AND s.surum = ?2)",
        file_id, kSoundTraceVersion);
    if (!found || !*found) return false;
    path = std::move(**found);
  }
  // The clip may lie on a card that stopped answering: the look at it is a
  // watched call, and a card with a call still stuck is not asked again.
  const fs::path clip = *path;
  if (const auto left = app::volume_left_waiting({clip}))
    return std::unexpected(volume_not_answering_error(*left));
  // The lambda owns its copy of the path because a call left behind can outlive this function. A
  // failed look counts as not there, since exists then returns false.
  auto there = call_on_volume(clip, [clip] {
    std::error_code ec;
    return fs::exists(clip, ec);
  });
  if (!there.answered()) return std::unexpected(volume_not_answering_error(there.volume));
  if (!*there.value) return false;

  bool expected = false;
  // Taken after the other checks, so none of their early returns has to give the flag back. Of two
  // requests arriving together, one swaps false to true and the other returns false.
  if (!sound_trace_request_busy().compare_exchange_strong(expected, true,
                                                          std::memory_order_acq_rel))
    return false;
  auto release = std::make_shared<BusyRelease>();
  // The folder sits beside the thumbnails: a thumbs_dir of /v/thumbs gives /v/proxies/ses.
  const fs::path folder = audio_trace_folder(state->thumbs_dir.parent_path());
  app->blocking().spawn([app, file_id, clip = *path, folder, release] {
    // Disarmed before the build starts, because from here the job's own ClearAtEnd gives the flag
    // back, also on an early return.
    release->armed.store(false);
    build_sound_trace_job(app, file_id, clip, folder);
  });
  return true;
}

void build_sound_trace_job(const std::shared_ptr<app::App>& app, std::int64_t file_id,
                           const std::string& clip, const fs::path& folder) {
  // Declared first and so destroyed last: the flag falls after the round counter is lowered and
  // idle engines are closed, and no new request starts in between.
  struct ClearAtEnd {
    ~ClearAtEnd() { clear_busy(); }
  } clear_at_end;
  auto state = app ? app->try_state() : nullptr;
  if (!state) return;
  app::AppState& s = *state;
  s.analysis_rounds_running.fetch_add(1, std::memory_order_acq_rel);
  struct LowerAtEnd {
    app::AppState& s;
    ~LowerAtEnd() {
      // fetch_sub returns the value before the subtraction, so 1 means this was the last round.
      // With two running, the first to end sees 2 and leaves the engines open.
      if (s.analysis_rounds_running.fetch_sub(1, std::memory_order_acq_rel) == 1)
        makine::close_idle_engines();
    }
  } lower_at_end{s};

  std::error_code ec;
  fs::create_directories(folder, ec);
  std::optional<fs::path> listening;
  // Without the folder the path stays empty and the trace is still measured, just with no
  // listening copy asked for.
  if (!ec) listening = folder / fill_in("{}.m4a", file_id);

  // The measure reads the clip as long as it takes, while its card answers;
  // one left behind on a card that stopped stores nothing and leaves no
  // listening copy.
  const auto started = std::chrono::steady_clock::now();
  auto handover = std::make_shared<ListeningCopyHandover>();
  // Everything is captured by value, the handover through a shared pointer, since the call may go
  // on after this job has returned.
  auto measured = call_on_volume_while_it_answers(fs::path(clip), [listening, clip, handover] {
    return classify_sound_environment(listening, clip, handover.get());
  });
  makine::count_stage_run(makine::performance_stage("audio"), started);
  if (!measured.answered()) {
    // The copy is deleted only if give_up returns true, and only when a path was set.
    if (handover->give_up() && listening) fs::remove(*listening, ec);
    write_log_line(kLogWarning, fill_in("klip {} ses izi çıkarılamadı: {}", file_id,
                                        volume_not_answering_error(measured.volume)));
    return;
  }
  auto& trace = *measured.value;

  // Looked at again because measuring can take long: a stop asked for meanwhile discards the trace
  // instead of writing it.
  if (trace && !state->stop_passes.load(std::memory_order_acquire)) {
    bool stored = false;
    if (auto db = state->catalogue.lock()) {
      std::optional<std::string> copy;
      if (trace->dinleme) copy = utf8_lossy(trace->dinleme->string());
      stored = write_sound_trace(**db, file_id, *trace, copy).has_value();
    }
    // Sent after the catalogue lock is released, and only for a row that was written, so a
    // listener can read the trace at once.
    if (stored) app->emit("ses-izi-hazir", nlohmann::json{{"id", file_id}});
  }
}

}  // namespace corvak::ses_olcumu
