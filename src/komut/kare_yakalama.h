#pragma once
// Still frames from the clip view: the frame under the playhead saved as a
// full-resolution PNG from the clip's own file (never over an existing file
// or a library file), the proposed name and folder for it, and the real
// frame start times around a moment for stepping through variable-rate clips.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak::komut {

struct FrameSource {
  std::string path;
  std::string file_name;
  std::optional<double> fps;
  std::optional<std::string> color_transfer;
};

// The usable rate: the stored fps when positive and finite, else 30.
double usable_frame_rate(std::optional<double> fps);

// "error.backend.kare_kaynak_yok" (structured) on any failure.
std::expected<FrameSource, std::string> fetch_frame_source(db::Connection& db,
                                                           std::int64_t file_id);

// Frame start times in seconds on the container's timeline, with the
// container's start time.
struct PacketTimes {
  std::vector<double> times;  // ascending, never empty
  double start = 0;
};
// The ffprobe JSON of a packet probe read as packet times; nothing when it
// holds none.
std::optional<PacketTimes> packet_times_from_json(std::string_view json_text);
std::optional<PacketTimes> read_packet_times(const std::filesystem::path& path,
                                             std::optional<std::uint32_t> video_stream, double from,
                                             double to);
// The container's start time in seconds (0 when it cannot be read).
double read_container_start(const std::filesystem::path& path);

enum class KareHedefSorunu {
  Gecersiz = 0,
  PngDegil,
  Kaynak,
  Kutuphane,
  DosyaDegil,
  Var,
  Yazilamadi
};
std::string_view frame_target_problem_name(KareHedefSorunu problem);
std::string_view frame_target_problem_key(KareHedefSorunu problem);

struct AcceptedTarget {
  std::filesystem::path folder;  // canonical
  std::filesystem::path path;    // canonical folder + the name as typed
};
// The clip a target is compared with: its real path and which file it is,
// read once on the clip's volume, so that checking a target never looks at
// the clip again.
struct ClipIdentity {
  std::filesystem::path canonical;  // the path itself when it cannot be resolved
  std::optional<std::pair<std::uint64_t, std::uint64_t>> file;  // device and inode
};
ClipIdentity clip_identity(const std::filesystem::path& clip);

// Asks whether a path is a catalogued file's (any letter case); a refusal of
// the catalogue counts as yes.
using CataloguedQuery = std::function<bool(const std::filesystem::path&)>;
bool is_catalogued_path(Guarded<db::Connection>& catalogue, const std::filesystem::path& path);
std::expected<AcceptedTarget, KareHedefSorunu> validate_frame_target(
    const ClipIdentity& clip, const std::string& target, const CataloguedQuery& catalogued);

// The seek chosen for the moment t (seconds from the clip's first frame)
// among packet times on the container timeline whose start time is `start`.
struct FrameChoice {
  double seek = 0;
  double frame_time = 0;  // container timeline
};
FrameChoice choose_frame_seek(const std::vector<double>& times, double start, double t);
// Without packet times: a quarter frame before the frame shown at ms.
double rate_seek_time(std::int64_t ms, double fps);
double frame_seek_time(const std::filesystem::path& clip, std::optional<std::uint32_t> video_stream,
                       std::int64_t ms, double fps);

enum class GrabMode { HardwareSurfaces = 0, HardwareDecode = 1, Software = 2 };
std::vector<std::string> frame_grab_args(GrabMode mode, double seek,
                                         const std::filesystem::path& clip,
                                         std::optional<std::uint32_t> video_stream,
                                         const std::string& chain,
                                         const std::filesystem::path& output);
bool run_frame_grab(GrabMode mode, double seek, const std::filesystem::path& clip,
                    std::optional<std::uint32_t> video_stream, const std::string& chain,
                    const std::filesystem::path& output);
bool grab_still_frame(const std::filesystem::path& clip, const std::filesystem::path& output,
                      const std::optional<std::string>& color_transfer,
                      std::optional<std::uint32_t> video_stream, double seek);
// Checks the target again and moves the picture there, never over a file;
// where it went.
std::expected<AcceptedTarget, KareHedefSorunu> place_frame(const std::filesystem::path& temporary,
                                                           const std::string& target,
                                                           const ClipIdentity& clip,
                                                           const CataloguedQuery& catalogued);

// "1-02-03-24": hours, then minutes, seconds and frames of two digits at least.
std::string frame_timecode(double fps, std::int64_t ms);
std::string suggest_frame_name(std::string_view file_name);

}  // namespace corvak::komut
