#pragma once
// Clips with known sound for the trace tests, made by ffmpeg's generators.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvak::ses_olcumu::fixtures {

// Runs ffmpeg with the given arguments; true when the file came out.
inline bool make_with_ffmpeg(const std::string& args, const std::filesystem::path& out) {
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + out.string() + "'";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(out);
}

// A MOV with a small picture and 16 kHz PCM sound from the audio generator.
inline bool make_clip(const std::filesystem::path& out, const std::string& audio_source,
                      double seconds) {
  const std::string d = std::to_string(seconds);
  return make_with_ffmpeg("-f lavfi -i color=c=gray:s=64x48:r=10:d=" + d + " -f lavfi -i \"" +
                              audio_source +
                              "\" -shortest -c:v mpeg4 -c:a pcm_s16le -ar 16000 -ac 1",
                          out);
}

// A clip with a picture and no sound.
inline bool make_silent_movie(const std::filesystem::path& out) {
  return make_with_ffmpeg("-f lavfi -i color=c=gray:s=64x48:r=10:d=1 -c:v mpeg4", out);
}

}  // namespace corvak::ses_olcumu::fixtures
