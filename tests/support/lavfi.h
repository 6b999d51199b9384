#pragma once
// Small real clips made by ffmpeg from its test source, for tests that need
// videos the catalogue accepts (header-only).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvak::testing {

// `count` distinct half-second MP4 clips in `folder` (one ffmpeg run cut into
// pieces, so every clip shows other frames); empty when ffmpeg fails.
inline std::vector<std::filesystem::path> make_lavfi_clips(const std::filesystem::path& folder,
                                                           int count) {
  std::filesystem::create_directories(folder);
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:"
      "duration=" +
      std::to_string(count / 2 + 1) +
      " -c:v mpeg4 -pix_fmt yuv420p -force_key_frames 'expr:gte(t,n_forced*0.5)' -f segment "
      "-segment_time 0.5 -reset_timestamps 1 '" +
      (folder / "clip%03d.mp4").string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<std::filesystem::path> clips;
  for (int i = 0; i < count; ++i) {
    const auto clip = folder / ("clip" +
                                std::string(i < 10    ? "00"
                                            : i < 100 ? "0"
                                                      : "") +
                                std::to_string(i) + ".mp4");
    if (!std::filesystem::exists(clip)) return {};
    clips.push_back(clip);
  }
  return clips;
}

// Exactly `count` clips in `folder`: the cut's spare pieces are removed.
inline std::vector<std::filesystem::path> make_exact_lavfi_clips(
    const std::filesystem::path& folder, int count) {
  const auto clips = make_lavfi_clips(folder, count);
  if (clips.empty()) return clips;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    bool wanted = false;
    for (const auto& clip : clips) wanted = wanted || clip == entry.path();
    if (!wanted) std::filesystem::remove(entry.path());
  }
  return clips;
}

// One H.264 clip of an ffmpeg test source ("testsrc2", "color=black"…);
// `extra` goes before the output (colour tags and the like).
inline bool make_lavfi_clip(const std::filesystem::path& file, const std::string& source,
                            int seconds, const std::string& extra = "") {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + source +
                              (source.find('=') == std::string::npos ? "=" : ":") +
                              "size=320x180:rate=25:duration=" + std::to_string(seconds) +
                              " -c:v libx264 -pix_fmt yuv420p " + extra + " '" + file.string() +
                              "'";
  return std::system(command.c_str()) == 0;
}

// A two-second H.264 clip followed by a top-level "free" box of `padding`
// bytes: the clip stays whole, its copy takes a while, and the padding's
// bytes (set by `index`) make every such clip new to the library.
inline bool make_padded_clip(const std::filesystem::path& file, int index,
                             std::size_t padding = 8 << 20) {
  if (!make_lavfi_clip(file, "testsrc2", 2)) return false;
  std::string box(padding, '\0');
  const auto size = static_cast<std::uint32_t>(box.size());
  for (int i = 0; i < 4; ++i)
    box[static_cast<std::size_t>(i)] = static_cast<char>(size >> (24 - 8 * i));
  box.replace(4, 4, "free");
  for (std::size_t k = 8; k < box.size(); k += 499) box[k] = static_cast<char>(k * 7 + index);
  std::ofstream(file, std::ios::binary | std::ios::app) << box;
  return true;
}

// A one-second MPEG-4 .mov with a 48 kHz tone in 24-bit PCM; `extra` goes
// before the output ("-timecode 01:00:00:00", metadata…).
inline bool make_pcm24_mov(const std::filesystem::path& file, const std::string& extra = "") {
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25:"
      "duration=1 -f lavfi -i sine=duration=1:sample_rate=48000 -c:v mpeg4 -c:a pcm_s24le " +
      extra + " '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace corvak::testing
