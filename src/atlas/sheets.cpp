/*
 * Plans and runs one pass that turns catalogued clips into frame sheets. run_atlas_pass makes the
 * folders, hashes the helper program, selects candidate rows under the catalogue lock and hands
 * the jobs to the worker code, whose replies come back one at a time to collect_atlas_results.
 * That function updates the clip's row and the run's counters and takes the lock anew for each
 * reply, so the catalogue stays free while the workers draw. The hash stamped on a handled row
 * keeps a clip that has a cover from being chosen again until the program changes.
 */
#include "atlas/sheets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <system_error>

#include "app/app.h"
#include "app/app_state.h"
#include "atlas/format.h"
#include "db/preview_capability.h"
#include "db/settings.h"
#include "derived_media_key/derived_media_key.h"
#include "karma/karma.h"
#include "makine/bookkeeping.h"
#include "makine/engines.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "onbellek/catalogue_pass.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/programs.h"

namespace corvak::atlas {
namespace fs = std::filesystem;
namespace {

// A clip without a cover qualifies even when this version has already tried it; once it has one,
// only a missing or different atlas_surum brings it back. The IS NULL tests are needed because a
// comparison with NULL is not true in SQL, so unset rows would drop out of the <> tests.
constexpr std::string_view kCandidates =
    "SELECT id, path FROM files WHERE atlas_path IS NULL AND (thumb_path IS NULL OR atlas_surum IS "
    "NULL OR atlas_surum <> ?1) AND deleted_at IS NULL AND (yetenek_onizleme IS NULL OR "
    "yetenek_onizleme <> 0 OR yetenek_onizleme_neden IN ('arac_yok', 'atlas_dusdu')) ORDER BY "
    "mtime DESC";

// Clears the job's model folder when the clip ends up without a stored sheet. Failures go into ec
// and are ignored, so cleanup does not end the pass.
void remove_model_folder(const AtlasJob* job) {
  if (!job || !job->model) return;
  std::error_code ec;
  fs::remove_all(*job->model, ec);
}

void write_version(db::Connection& db, std::int64_t id, const std::string& version) {
  (void)db.execute("UPDATE files SET atlas_surum = ?2 WHERE id = ?1", id, version);
}

std::optional<std::int64_t> rounded_ms(std::optional<double> seconds) {
  // llround has no specified result for NaN or infinity; such a time becomes absent, and the
  // COALESCE in store_atlas_cover then keeps the old thumb_ms.
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return std::llround(*seconds * 1000.0);
}

// The cells reach from near the start to well into the clip.
bool spread_over_clip(const Sonuc& reply) {
  if (!reply.hucreler || !reply.sure || !(*reply.sure > 0) || reply.hucreler->size() < 2)
    return false;
  const auto [low, high] = std::ranges::minmax(*reply.hucreler);
  // For a 10 s clip the earliest cell must lie at 2.5 s or before and the latest at 6 s or after:
  // cells at 1 and 8 pass, cells at 0 and 5 fail.
  return low <= 0.25 * *reply.sure && high >= 0.6 * *reply.sure;
}

// Handles a reply whose sheet cannot be used: the cover is kept, atlas_path is left alone and the
// version is stamped. The lock is released before the folder is deleted, so the catalogue does not
// wait for that disk work.
void cover_only(AtlasPassRun& run, const Sonuc& reply, const AtlasJob* job) {
  {
    auto held = run.state->catalogue.lock();
    if (!held) return;
    store_atlas_cover(**held, reply, job);
    write_version(**held, reply.id, run.version);
  }
  remove_model_folder(job);
}

struct Candidate {
  std::int64_t id = 0;
  std::string path;
};

struct Selected {
  std::vector<Candidate> clips;
  std::string ext;
};

std::expected<Selected, std::string> select_candidates(app::AppState& state,
                                                       const std::string& version) {
  auto held = state.catalogue.lock();
  if (!held) return std::unexpected(held.error());
  auto stmt = (*held)->prepare(kCandidates);
  if (!stmt) return std::unexpected(stmt.error().message);
  if (auto bound = stmt->bind(1, version); !bound) return std::unexpected(bound.error().message);
  Selected selected;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    selected.clips.push_back({stmt->column_int64(0), stmt->column_text(1)});
  }
  selected.ext = std::string(sheet_format(db::read_setting(**held, kFormatSetting)));
  return selected;
}

// The clips the page asked filmstrips for go first; the list stays as it is.
void put_priority_first(app::AppState& state, std::vector<Candidate>& clips) {
  const onbellek::FilmstripPriorityRank rank(state);
  if (rank.empty()) return;
  // The sort must be stable: clips of equal rank keep the newest-first order of the query.
  std::stable_sort(clips.begin(), clips.end(),
                   [&](const auto& a, const auto& b) { return rank(a.id) < rank(b.id); });
}

}  // namespace

// The mutex is held while hashing, so callers arriving together read the file once. The result
// stays cached, "yok" included, so a program replaced while the process runs keeps its first
// value.
std::string atlas_version(const std::string& program) {
  static std::mutex mutex;
  static std::map<std::string, std::string> known;
  std::lock_guard lock(mutex);
  if (auto it = known.find(program); it != known.end()) return it->second;
  std::string version = "yok";
  if (std::ifstream in(program, std::ios::binary); in) {
    Xxh64State state;
    char buffer[1 << 16];
    // The last read usually comes up short and fails while still delivering bytes; gcount() gets
    // that tail into the hash, and the next read delivers none and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
      xxh64_update(state, buffer, static_cast<std::size_t>(in.gcount()));
    // A read that stopped before the end of the file leaves "yok" instead of the hash of a part.
    if (in.eof()) version = hex16(xxh64_finish(state));
  }
  known.emplace(program, version);
  return version;
}

std::string_view sheet_format(const std::optional<std::string>& setting) {
  return setting && *setting == "heic" ? "heic" : "jpg";
}

// Expects no trailing slash: the parent_path of "data/thumbs/" is "data/thumbs", which would put
// the folder inside the thumbnails.
fs::path atlas_folder(const fs::path& thumbs) { return thumbs.parent_path() / "atlas"; }

AtlasJob atlas_job_for(std::int64_t id, const std::string& clip, const fs::path& thumbs,
                       std::string_view ext) {
  const std::string key = derived_media_key::derived_media_key(clip);
  const fs::path sheets = atlas_folder(thumbs);
  AtlasJob job;
  job.src = clip;
  job.out = text_of(sheets / (key + "." + std::string(ext)));
  job.kapak = text_of(thumbs / (key + "." + std::string(ext)));
  job.id = id;
  job.model = text_of(sheets / "model" / key);
  return job;
}

std::string cell_times_ms(const std::vector<double>& cells) {
  std::string out;
  for (double seconds : cells) {
    if (!out.empty()) out += ',';
    out += std::to_string(std::llround(seconds * 1000.0));
  }
  return out;
}

void store_atlas_cover(db::Connection& db, const Sonuc& reply, const AtlasJob* job,
                       bool with_capability) {
  if (!reply.kapak.value_or(false) || !job || !job->kapak) return;
  (void)db.execute(
      "UPDATE files SET thumb_path = ?2, thumb_ms = COALESCE(?3, thumb_ms), kapak_kurali = NULL "
      "WHERE id = ?1",
      reply.id, *job->kapak, rounded_ms(reply.kapak_sn));
  // The sheet branch of collect_atlas_results passes false because it sets the capability itself,
  // with or without a cover.
  if (with_capability) (void)db::set_preview_capability(db, reply.id, true);
}

void collect_atlas_results(AtlasPassRun& run, const Sonuc& reply) {
  db::StageCounter& stage = makine::performance_stage("atlas");
  stage.count.fetch_add(1);
  stage.total_ms.fetch_add(reply.ms > 0 ? static_cast<std::uint64_t>(reply.ms) : 0);
  ++run.done;
  // The id comes from the helper and may match no job; job is then null, and the branches below
  // have to allow for that.
  const auto found = run.jobs_by_id.find(reply.id);
  const AtlasJob* job = found == run.jobs_by_id.end() ? nullptr : &found->second;

  if (!reply.ok) {
    const std::string reason = reply.hata.value_or("bilinmiyor");
    write_log_line(
        kLogWarning,
        fill_in("atlas veremedi, ffmpeg yedeğine bırakılıyor: id={} sebep={}", reply.id, reason));
    {
      auto held = run.state->catalogue.lock();
      if (held) {
        (void)db::set_preview_capability(**held, reply.id, false,
                                         reason == "atlas_yazilamadi"
                                             ? db::PreviewReason::AracYok
                                             : db::PreviewReason::AtlasDusdu);
        write_version(**held, reply.id, run.version);
      }
    }
    remove_model_folder(job);
  } else if (!spread_over_clip(reply)) {
    write_log_line(kLogWarning, fill_in("atlas klibe yayılmadı, kapak korunuyor: id={}", reply.id));
    cover_only(run, reply, job);
  } else if (!reply.hucre_w || !reply.hucre_h || !reply.sutun) {
    write_log_line(kLogWarning,
                   fill_in("atlas geometrisi eksik, kapak korunuyor: id={}", reply.id));
    cover_only(run, reply, job);
  } else if (job) {
    // The branches above have ruled out a missing hucreler, hucre_w, hucre_h or sutun, so the
    // dereferences below are valid; they rely on those tests coming first.
    bool stored = false;
    if (auto held = run.state->catalogue.lock()) {
      db::Connection& db = **held;
      // One statement stores the sheet and clears dhash, sharpness and karanlik_oran, so no row
      // pairs the new sheet with the old values.
      stored =
          db.execute(
                "UPDATE files SET atlas_path = ?2, atlas_hucre_w = ?3, atlas_hucre_h = ?4, "
                "atlas_sutun = ?5, atlas_hucre_sayisi = ?6, atlas_hucre_ms = ?7, dhash = "
                "NULL, sharpness = NULL, karanlik_oran = NULL WHERE id = ?1",
                reply.id, job->out, *reply.hucre_w, *reply.hucre_h, *reply.sutun,
                static_cast<std::int64_t>(reply.hucreler->size()), cell_times_ms(*reply.hucreler))
              .has_value();
      if (stored) {
        // The face channel may now reach the clip through its new sheet.
        makine::forget_unreachable_clip("yuz", reply.id);
        makine::wake_analysis_workers();
      }
      // Stamped whether or not the sheet was stored; the model folder, though, is kept only beside
      // a stored sheet.
      write_version(db, reply.id, run.version);
      if (!stored) remove_model_folder(job);
      store_atlas_cover(db, reply, job, /*with_capability=*/false);
      (void)db::set_preview_capability(db, reply.id, true);
    }
    if (stored) ++run.made;
  } else {
    // A sheet about no job of the pass has no paths: only what needs the id alone.
    if (auto held = run.state->catalogue.lock()) {
      write_version(**held, reply.id, run.version);
      (void)db::set_preview_capability(**held, reply.id, true);
    }
  }

  // With a total of 20, progress goes out at 8, 16 and 20. Failed replies count in done, but not
  // in made.
  if (run.done % 8 == 0 || run.done == run.total)
    makine::report_progress(
        const_cast<app::App*>(run.app),
        {.current = "", .kind = "thumbs", .done = run.done, .total = run.total});
}

std::expected<std::vector<AtlasJob>, std::string> plan_atlas_jobs(app::AppState& state,
                                                                  const std::string& version) {
  auto selected = select_candidates(state, version);
  if (!selected) return std::unexpected(selected.error());
  put_priority_first(state, selected->clips);
  std::vector<AtlasJob> jobs;
  jobs.reserve(selected->clips.size());
  for (const auto& clip : selected->clips)
    jobs.push_back(atlas_job_for(clip.id, clip.path, state.thumbs_dir, selected->ext));
  return jobs;
}

std::expected<std::uint64_t, std::string> run_atlas_pass(const app::App* app, app::AppState& state,
                                                         const AtlasRunOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  onbellek::CataloguePassScope writing(state);
  // The destructor does the adding, so each return below, early or not, records its elapsed time.
  struct WallTime {
    std::chrono::steady_clock::time_point started;
    ~WallTime() {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
      makine::performance_stage("atlas").total_ms.fetch_add(ms > 0 ? static_cast<std::uint64_t>(ms)
                                                                   : 0);
    }
  } wall{started};

  std::error_code ec;
  fs::create_directories(state.thumbs_dir, ec);
  const fs::path sheets = atlas_folder(state.thumbs_dir);
  // One call makes both the sheets' folder and its model folder; existing folders are no error,
  // and a failure ends the pass before any worker starts.
  if (fs::create_directories(sheets / "model", ec); ec) return std::unexpected(ec.message());

  const std::string program =
      options.program ? *options.program : resolve_helper_program("corvak-atlas");
  // Needs no lock: run_atlas_jobs calls the collector on this thread and returns only when its
  // worker threads have ended, so the reference captured below stays valid too.
  AtlasPassRun run;
  run.state = &state;
  run.app = app;
  // Hashed before planning, because the query compares atlas_surum with this value and the
  // collector stamps the same one. The resolved path is passed on below, so the workers run the
  // program that was hashed.
  run.version = atlas_version(program);
  auto jobs = plan_atlas_jobs(state, run.version);
  if (!jobs) return std::unexpected(jobs.error());
  if (jobs->empty()) return 0;
  for (const auto& job : *jobs) run.jobs_by_id.emplace(job.id, job);
  run.total = jobs->size();
  AtlasRunOptions with_program = options;
  with_program.program = program;
  (void)run_atlas_jobs(
      *jobs, atlas_worker_count(jobs->size()), state,
      [&run](const Sonuc& reply) { collect_atlas_results(run, reply); }, with_program);
  return run.made;
}

}  // namespace corvak::atlas
