#pragma once
// The defect worker: one long-lived thread that, while nothing else needs the
// machine, decodes clips of up to 30 minutes into small gray frames and keeps
// their blur and shake stretches in `defolar`. It yields to every other
// analysis channel with work, to user-started and heavier jobs, and gives up
// a clip as soon as its gate closes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::defo {

// The thread body; it returns only when ffmpeg is missing at start.
void defect_worker(std::weak_ptr<app::App> app);

// Why the worker skips a pass now (the stop reasons, or user-started jobs).
bool defect_pass_skipped(app::AppState& state);

struct DefectPass {
  std::uint64_t stored = 0;
  bool failed = false;
};
// One pass of at most four clips.
DefectPass run_defect_pass(app::App& app, app::AppState& state);

// True when the visual, speech or text-recognition channel has work.
bool other_channels_pending(app::AppState& state);
void wait_for_foreground_jobs(app::AppState& state);
void wait_for_preview_renders(app::AppState& state);
// Cloud placeholders do not exist on Linux: always false.
bool is_dataless_file(const std::string& path);

}  // namespace corvak::defo
