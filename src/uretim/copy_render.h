#pragma once
// Preview copies: an H.264 MP4 of a clip the web view cannot play, short side
// at most 1080, at most 30 frames per second, AAC sound, upright, HDR tone
// mapped. Every producer (the heavy-clip job, the player's on-demand copies)
// renders through render_proxy_copy or render_copy_chain, so they share the
// heavy slots, the cancel generations and the render registry. Renders are
// outside ffmpeg processes that are watched, not trusted: a process whose
// output stops growing is killed, one ended by a signal counts as cancelled.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace corvak::uretim {

// The chosen video and audio streams (absolute indexes) of a clip.
struct StreamChoice {
  std::optional<std::uint32_t> video_akisi;
  std::optional<std::uint32_t> ses_akisi;
  bool operator==(const StreamChoice&) const = default;
};

enum class CopyDepth : std::uint8_t { EightBit = 0, High = 1, NoSize = 2 };

struct CopySourceProbe {
  int rotation = 0;  // clockwise, 0..359
  std::int64_t width = 0, height = 0;
  CopyDepth depth = CopyDepth::NoSize;
  bool operator==(const CopySourceProbe&) const = default;
};

enum class CopyResult { Done = 0, Failed = 1, Cancelled = 2 };

inline constexpr std::string_view kCopyVersion = "-v3";

// "proxies" beside the catalogue file.
std::filesystem::path copies_folder(const std::filesystem::path& catalogue_file);
// `{folder}/{derived_media_key(source)}-v3.mp4`.
std::filesystem::path copy_path_for(const std::filesystem::path& folder,
                                    const std::filesystem::path& source);
// The same for the source's size as the caller read it (none: its status
// could not be read), with no look at a source that may not answer.
std::filesystem::path copy_path_for(const std::filesystem::path& folder,
                                    const std::filesystem::path& source,
                                    std::optional<std::uint64_t> size);
// The copy's file name plus ".yarim"; none for a path without a file name.
std::optional<std::filesystem::path> temporary_path(const std::filesystem::path& target);
// A temporary path without its ".yarim"; any other path is its own final path.
std::filesystem::path final_path_of(const std::filesystem::path& output);
// The temporary path with its extension replaced by "avc.mp4".
std::filesystem::path intermediate_hdr_path(const std::filesystem::path& temporary);

// The answer of "ffprobe -of json" for the video stream; NoSize for output
// that is not JSON or holds no usable size.
CopySourceProbe copy_source_from_json(std::string_view ffprobe_output);
// None when ffprobe cannot run at all.
std::optional<CopySourceProbe> probe_copy_source(const std::filesystem::path& source,
                                                 std::optional<std::uint32_t> video_akisi);

// What a render needs to know before it starts: the video stream's probe as
// probe_copy_source gives it and the audio stream count as
// probe_audio_stream_indexes gives it, from one ffprobe run over all streams
// (starting ffprobe costs a copy more than its reading does).
struct CopySourceFacts {
  CopySourceProbe video;
  std::uint32_t audio_streams = 1;
  bool operator==(const CopySourceFacts&) const = default;
};
// From that run's JSON: the stream `video_akisi` names, else the first video
// stream that is no cover picture; every audio index once.
CopySourceFacts copy_source_facts_from_json(std::string_view ffprobe_output,
                                            std::optional<std::uint32_t> video_akisi);
// None when ffprobe cannot run at all.
std::optional<CopySourceFacts> probe_copy_source_facts(const std::filesystem::path& source,
                                                       std::optional<std::uint32_t> video_akisi);

// "scale=W:H" from the upright size with the short side held to `limit`,
// never enlarged, or the aspect-keeping form without a usable size.
std::string copy_scale(const std::optional<CopySourceProbe>& probe, std::int64_t limit = 1080);
// The hardware filter chain; none unless the hardware path is available.
std::optional<std::string> copy_filter_args(const CopySourceProbe& probe,
                                            const std::optional<std::string>& transfer,
                                            std::int64_t limit);

struct CopyRequest {
  std::filesystem::path source, output;
  bool head = false;  // only the first 10 s
  std::optional<std::string> transfer;
  std::optional<std::string> chain;  // hardware chain
  bool software = false;
  StreamChoice streams;
  std::uint32_t audio_streams = 1;
  std::optional<CopySourceProbe> probe;
};
// ffmpeg's arguments after its base command, in order; `hardware_decoding`
// tells whether a "-hwaccel" went in.
std::vector<std::string> ffmpeg_copy_args(const CopyRequest& request, bool& hardware_decoding);

// Watching a render process.
struct CopyWatch {
  std::expected<ExitStatus, int> status;
  bool stalled = false;
};
CopyWatch wait_copy_process(ChildProcess& child, const std::filesystem::path& progress_file,
                            const std::filesystem::path& final_path);
// The last 12 lines of an error output, joined with line feeds, read to its end.
std::string read_stderr_tail(int fd);

CopyResult run_ffmpeg_copy(const CopyRequest& request);

bool orientation_matches(const std::filesystem::path& source,
                         const std::filesystem::path& rendered);

// The outcome as the renders see it: a cancelled copy is no failure.
CopyResult render_copy_chain_outcome(const std::filesystem::path& source,
                                     const std::filesystem::path& output, bool head,
                                     const std::optional<std::string>& transfer,
                                     const StreamChoice& streams);
CopyResult render_proxy_copy_outcome(const std::filesystem::path& source,
                                     const std::filesystem::path& target,
                                     const std::optional<std::string>& transfer,
                                     const StreamChoice& streams);
bool render_copy_chain(const std::filesystem::path& source, const std::filesystem::path& output,
                       bool head, const std::optional<std::string>& transfer,
                       const StreamChoice& streams);
// Heavy slot, temporary file, rename, cap pass; true when the target exists.
bool render_proxy_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::optional<std::string>& transfer, const StreamChoice& streams);

// Test switches: the stall and cancel-grace limits (180 s, 10 s) and the
// ffmpeg base command (none: the installed ffmpeg).
struct CopyWatchLimits {
  std::chrono::seconds stall{180};
  std::chrono::seconds cancel_grace{10};
};
void set_copy_watch_limits(CopyWatchLimits limits);
void set_copy_ffmpeg_for_tests(std::optional<Command> base);

}  // namespace corvak::uretim
