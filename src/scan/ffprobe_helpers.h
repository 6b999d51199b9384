#pragma once
// Small ffprobe questions that other subsystems ask before handing a clip's
// sound or timecode to ffmpeg, and the ffmpeg arguments that feed one or more
// outputs from the clip's sound. They share the probe's stream choice so that
// every subsystem picks the same audio stream. None reports an error: each
// failure becomes the fallback its comment names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvak::scan {

// Audio streams of the clip; 1 when ffprobe cannot tell.
std::uint32_t probe_audio_stream_indexes(const std::filesystem::path& path);
// (video stream, audio stream) as absolute ffprobe indexes; both absent on failure.
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> probe_stream_list(
    const std::filesystem::path& path);
// The first timecode tag ffprobe prints (container, then streams); none on failure.
std::optional<std::string> read_timecode_tag(const std::filesystem::path& path);
// The same, telling "looked, none" (an empty text) from "could not look"
// (none: ffprobe missing, failed or timed out), so a passing failure is never
// recorded as a clip without timecode.
std::optional<std::string> look_up_timecode(const std::filesystem::path& path);

// The two answers above that `audio_input_args` needs, from one ffprobe run
// (starting ffprobe costs about as much as decoding a minute of sound): the
// count as `probe_audio_stream_indexes` gives it, and, only when there is
// exactly one audio stream, the audio stream `probe_stream_list` chooses.
struct AudioStreamChoice {
  std::uint32_t count = 1;
  std::optional<std::uint32_t> chosen;
  bool operator==(const AudioStreamChoice&) const = default;
};
AudioStreamChoice probe_audio_streams(const std::filesystem::path& path);

// The same choice and the container's duration (none when ffprobe gives
// none), still from one ffprobe run.
struct AudioStreamsAndLength {
  AudioStreamChoice streams;
  std::optional<double> seconds;
};
AudioStreamsAndLength probe_audio_streams_and_length(const std::filesystem::path& path);

struct AudioInputArgs {
  std::vector<std::string> global;
  std::vector<std::vector<std::string>> outputs;
  bool operator==(const AudioInputArgs&) const = default;
};

// Input 0 is the clip; one filter text per output (empty: none). Two or more
// streams are mixed into every output; the chosen index is then unused.
AudioInputArgs audio_input_args(std::uint32_t stream_count, std::optional<std::uint32_t> chosen,
                                const std::vector<std::string>& filters, std::size_t outputs);

// The same with a given ffprobe program (tests hand in missing or fake ones).
std::uint32_t probe_audio_stream_indexes_using(const std::filesystem::path& path,
                                               const std::string& ffprobe);
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> probe_stream_list_using(
    const std::filesystem::path& path, const std::string& ffprobe);
std::optional<std::string> read_timecode_tag_using(const std::filesystem::path& path,
                                                   const std::string& ffprobe);
std::optional<std::string> look_up_timecode_using(const std::filesystem::path& path,
                                                  const std::string& ffprobe);
AudioStreamChoice probe_audio_streams_using(const std::filesystem::path& path,
                                            const std::string& ffprobe);
AudioStreamsAndLength probe_audio_streams_and_length_using(const std::filesystem::path& path,
                                                           const std::string& ffprobe);

}  // namespace corvak::scan
