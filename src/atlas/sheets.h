#pragma once
// Frame sheets per clip: the atlas pass sends every catalogued clip without
// a sheet to the corvak-atlas workers and alone writes what they answer (the
// sheet and its cells, the cover drawn with it, the program version that
// handled the clip, the clip's preview capability). Clips left without a
// sheet go to the ffmpeg cover pass that runs after it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/worker.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::db {
class Connection;
}

namespace corvak::atlas {

// XXH64 of the program file as 16 lower-case hex digits, or "yok" when it
// cannot be read; computed once per program path in the process.
std::string atlas_version(const std::string& program);

// "heic" only for exactly "heic"; "jpg" for anything else or no setting.
std::string_view sheet_format(const std::optional<std::string>& setting);

// `<data>/atlas`, beside the thumbnails folder.
std::filesystem::path atlas_folder(const std::filesystem::path& thumbs);

// The job of one clip: atlas/{key}.{ext}, thumbs/{key}.{ext}, atlas/model/{key}.
AtlasJob atlas_job_for(std::int64_t id, const std::string& clip,
                       const std::filesystem::path& thumbs, std::string_view ext);

// The cells' times in ms (rounded, halves away from zero) joined by ",".
std::string cell_times_ms(const std::vector<double>& cells);

// What the collector of one pass keeps.
struct AtlasPassRun {
  app::AppState* state = nullptr;
  const app::App* app = nullptr;  // progress
  std::string version;
  std::map<std::int64_t, AtlasJob> jobs_by_id;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t made = 0;
};

// Writes one reply's outcome into the clip's row.
void collect_atlas_results(AtlasPassRun& run, const Sonuc& reply);

// The cover corvak-atlas wrote with the sheet, when the reply says so and the
// job has a cover path; then the clip counts as previewable.
void store_atlas_cover(db::Connection& db, const Sonuc& reply, const AtlasJob* job,
                       bool with_capability = true);

// The pass's jobs in the order they are handed out: the candidates (no
// sheet; no cover or not yet tried by this version; live; previewable or
// failed only for lack of the tool or the sheet), newest first, the page's
// filmstrip priority ahead; paths in the stored format.
std::expected<std::vector<AtlasJob>, std::string> plan_atlas_jobs(app::AppState& state,
                                                                  const std::string& version);

// Gives the number of sheets stored, or the error that ended the pass early
// (folders, lock, candidate query).
std::expected<std::uint64_t, std::string> run_atlas_pass(const app::App* app, app::AppState& state,
                                                         const AtlasRunOptions& options = {});

}  // namespace corvak::atlas
