#pragma once
// One clip's blur and shake: ffmpeg decodes the first video stream into
// 128 x 128 gray frames at 15 a second, a second thread measures them as
// they arrive, and the caller's thread watches the defect gate and a time
// budget of four times the clip's duration (at least two minutes).
#include <cstdint>
#include <string>
#include <vector>

#include "defo/analiz/ranges.h"
#include "platform/child_process.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::defo::analiz {

struct DefectOutcome {
  enum class Kind { Ranges, Stopped, Failed } kind = Kind::Failed;
  std::vector<DefectRange> ranges;
  std::string failure;
};

// ffmpeg_command with the gray rawvideo pipe of the clip's first video stream.
Command defect_decode_command(const std::string& path);
std::int64_t defect_time_budget_ms(std::int64_t duration_ms);
// Whether the frames read are worth measuring: any after a clean exit, at
// least 90 percent of what the duration promises after a failed one.
bool enough_frames(std::size_t frames, bool clean_exit, std::int64_t duration_ms);

// Blocks for the whole decode.
DefectOutcome measure_clip_defects(const std::string& path, std::int64_t duration_ms,
                                   app::AppState& state);

}  // namespace corvak::defo::analiz
