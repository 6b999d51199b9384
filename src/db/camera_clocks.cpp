/*
 * Turns the camera keys found in the settings into display names, removes repeats, and runs the
 * given `CameraClock` for each name inside one savepoint. It also keeps the process-wide pointer
 * through which other code reaches the installed clock.
 */
#include "db/camera_clocks.h"

#include <algorithm>
#include <atomic>

#include "db/cameras.h"
#include "db/savepoint.h"
#include "db/settings.h"
#include "runtime/try.h"

namespace corvak::db {

namespace {
// Folds A to Z only and leaves other bytes alone, so UTF-8 names stay intact. SQLite's NOCASE
// treats case the same way.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}
}  // namespace

SqlResult<std::vector<CameraClockApplied>> reapply_camera_clocks(Connection& db,
                                                                 CameraClock& clock) {
  auto keys = settings_with_prefix(db);
  if (!keys) return std::unexpected(std::move(keys).error());
  if (keys->empty()) return std::vector<CameraClockApplied>{};
  // Several keys of one camera share its display name: that camera once,
  // under the form met first.
  std::vector<std::string> names;
  std::vector<std::string> seen;
  for (const std::string& key : *keys) {
    auto name = camera_display_name(db, key);
    if (!name) return std::unexpected(std::move(name).error());
    std::string folded = ascii_lower(*name);
    if (std::ranges::find(seen, folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    names.push_back(std::move(*name));
  }
  // Opened after the names are resolved, so the early returns above leave no savepoint behind.
  // From here, one failing camera undoes the shifts of the ones before it.
  CORVAK_TRY(open_savepoint(db));
  std::vector<CameraClockApplied> report;
  for (const std::string& name : names) {
    auto applied = clock.apply_camera_clock(db, name);
    if (!applied) {
      rollback_savepoint(db);
      return std::unexpected(std::move(applied).error());
    }
    if (applied->clips != 0) report.push_back(std::move(*applied));
  }
  CORVAK_TRY(release_savepoint(db));
  return report;
}

namespace {
// Not owned: whoever installs a clock must keep it alive while it can be used.
std::atomic<CameraClock*> g_camera_clock{nullptr};
}  // namespace

void set_camera_clock(CameraClock* clock) { g_camera_clock.store(clock); }
CameraClock* installed_camera_clock() { return g_camera_clock.load(); }

}  // namespace corvak::db
