#pragma once
// The filmstrip background worker: one long-lived thread that makes
// filmstrips for the clips the page shows (`filmstrip_priority`, four at a
// time) and, with the setting "filmstrip.background" at "on", for every other
// clip without a frame sheet or filmstrip, newest first. It runs only while a
// window has focus and steps aside during imports, exports, analysis runs
// and catalogue replacement. Builds run on a build thread of their own; only
// the worker writes the catalogue, one short locked update per result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "scan/serit.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::scan {

inline constexpr std::string_view kFilmstripBackgroundSetting = "filmstrip.background";

struct FilmstripBatch {
  std::int64_t count = 0;  // every clip that matches the candidate condition
  std::vector<FilmstripCandidate> candidates;
};

// The candidate condition: no filmstrip (not even the empty text of a failed
// build), no frame sheet, in the library, outside unreachable volumes and the
// clips noted unreachable under "serit".
std::string filmstrip_candidate_condition(const std::vector<std::string>& unreachable_roots,
                                          const std::vector<std::int64_t>& unreachable_ids);

// Caller holds the catalogue lock: the count and the four newest candidates.
db::SqlResult<FilmstripBatch> background_filmstrip_candidates(db::Connection& db,
                                                              const std::string& condition);

struct FilmstripWorkerHooks {
  // Pauses; false ends the worker (tests only: the product always pauses).
  std::function<bool(std::chrono::milliseconds)> pause;
  std::function<bool()> ffmpeg_available;
  // One candidate's job on the build thread; the product's is make_clip_filmstrip.
  std::function<std::optional<FilmstripResult>(const FilmstripCandidate&)> build;
};

// The thread body. Ends when ffmpeg is missing at start, the catalogue lock
// is found poisoned, or the application state is gone.
void run_filmstrip_worker(std::weak_ptr<app::AppState> state, FilmstripWorkerHooks hooks = {});

}  // namespace corvak::scan
