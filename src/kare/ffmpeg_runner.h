#pragma once
// The one way the picture builders run ffmpeg: the caller's arguments after
// the base of `ffmpeg_command` (single-threaded, background priority), within
// a time limit, so a damaged file can never hang a pass. Tests put a
// recording fake in place of the real runner for the life of a scope.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "surec/limited_run.h"

namespace corvak::kare {

using FfmpegRunner = std::function<std::expected<RunOutput, RunFailure>(
    std::string_view label, const Command& command, std::uint64_t limit_seconds)>;

// `ffmpeg_command()` with `args` appended, through the installed runner
// (`run_limited_command` unless a test replaced it).
std::expected<RunOutput, RunFailure> run_ffmpeg(std::string_view label,
                                                const std::vector<std::string>& args,
                                                std::uint64_t limit_seconds);
// The same from another base command (`waited_ffmpeg_command`).
std::expected<RunOutput, RunFailure> run_ffmpeg_from(Command base, std::string_view label,
                                                     const std::vector<std::string>& args,
                                                     std::uint64_t limit_seconds);

// Moves each time a test installs or removes a runner, so answers kept from
// one runner's runs are never handed out under another.
std::uint64_t ffmpeg_runner_generation();

// The limit of the short grey decodes of covers, sheets and hashes.
inline constexpr std::uint64_t kPictureReadSeconds = 30;

// Tests only: replaces the runner until the scope ends.
class ScopedFfmpegRunner {
 public:
  explicit ScopedFfmpegRunner(FfmpegRunner runner);
  ~ScopedFfmpegRunner();
  ScopedFfmpegRunner(const ScopedFfmpegRunner&) = delete;
  ScopedFfmpegRunner& operator=(const ScopedFfmpegRunner&) = delete;

 private:
  FfmpegRunner previous_;
};

}  // namespace corvak::kare
