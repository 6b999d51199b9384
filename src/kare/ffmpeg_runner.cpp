/*
 * Appends the caller's arguments to a base command and passes it to the installed runner, or to
 * run_limited_command when the cell is empty. The cell is shared by the whole process behind one
 * mutex, and ScopedFfmpegRunner swaps it and moves the generation under that same lock.
 */
#include "kare/ffmpeg_runner.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "surec/programs.h"

namespace corvak::kare {
namespace {

std::mutex& runner_mutex() {
  static std::mutex m;
  return m;
}
FfmpegRunner& runner_cell() {
  static FfmpegRunner runner;  // empty: the real runner
  return runner;
}
std::atomic<std::uint64_t> g_runner_generation{0};

}  // namespace

std::expected<RunOutput, RunFailure> run_ffmpeg(std::string_view label,
                                                const std::vector<std::string>& args,
                                                std::uint64_t limit_seconds) {
  return run_ffmpeg_from(ffmpeg_command(), label, args, limit_seconds);
}

std::expected<RunOutput, RunFailure> run_ffmpeg_from(Command command, std::string_view label,
                                                     const std::vector<std::string>& args,
                                                     std::uint64_t limit_seconds) {
  for (const auto& a : args) command.arg(a);
  // Works on a copy so the mutex is not held during a run that may last minutes, and a scope
  // ending meanwhile does not pull the runner away.
  FfmpegRunner runner;
  {
    std::lock_guard lock(runner_mutex());
    runner = runner_cell();
  }
  if (runner) return runner(label, command, limit_seconds);
  return run_limited_command(label, command, limit_seconds);
}

std::uint64_t ffmpeg_runner_generation() { return g_runner_generation.load(); }

// Scopes nest by each keeping the runner it displaced, so they must end in the reverse order of
// their creation.
ScopedFfmpegRunner::ScopedFfmpegRunner(FfmpegRunner runner) {
  std::lock_guard lock(runner_mutex());
  previous_ = std::exchange(runner_cell(), std::move(runner));
  g_runner_generation.fetch_add(1);
}

ScopedFfmpegRunner::~ScopedFfmpegRunner() {
  std::lock_guard lock(runner_mutex());
  runner_cell() = std::move(previous_);
  g_runner_generation.fetch_add(1);
}

}  // namespace corvak::kare
