#pragma once
// Running a child within a wall-time limit and an output limit, and waiting
// for a child up to a deadline. The child runs in a process group of its own:
// whatever it started is stopped with it, so no run leaves processes behind.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

#include "platform/child_process.h"

namespace corvak {
inline namespace surec {

// Per stream; a stream of exactly this many bytes is accepted.
inline constexpr std::size_t kRunOutputLimit = 16 * 1024 * 1024;

struct RunOutput {
  std::string out;  // bytes
  std::string err;  // bytes
  bool success = false;
};

enum class RunFailure { NotStarted, TimedOut, OutputTooLarge };

struct ToolOutput {
  std::string out;  // UTF-8, invalid sequences replaced
  std::string err;
  bool success = false;
};

// While it lives, the runs started on this thread end as soon as `ended`
// says so (checked every 50 ms): the child and its group are killed and the
// run fails as timed out. A thread that may be left behind in a read of a
// volume that stopped answering sets it, so its children go when it is left.
class EndRunsWhen {
 public:
  explicit EndRunsWhen(std::function<bool()> ended);
  ~EndRunsWhen();
  EndRunsWhen(const EndRunsWhen&) = delete;
  EndRunsWhen& operator=(const EndRunsWhen&) = delete;

 private:
  std::function<bool()> before_;
};

// While it lives, the runs started on this thread also end once the volume
// holding `path` stops answering (looked at as ask_volume_while_it_answers
// looks at a call's volume, so a program that rightly reads long is left
// alone while the volume answers). An analysis pass sets it around a clip's
// programs: one reading a card that hangs goes after the stall limit instead
// of at its own time limit, and the pass moves on.
class EndRunsIfVolumeStops {
 public:
  explicit EndRunsIfVolumeStops(
      const std::filesystem::path& path,
      const std::source_location& caller = std::source_location::current());
  ~EndRunsIfVolumeStops();
  EndRunsIfVolumeStops(const EndRunsIfVolumeStops&) = delete;
  EndRunsIfVolumeStops& operator=(const EndRunsIfVolumeStops&) = delete;

 private:
  struct Watch;
  std::shared_ptr<Watch> watch_;
  std::thread watcher_;
  std::function<bool()> before_;
};

// Whether the runs started on this thread are to end now (by EndRunsWhen or
// EndRunsIfVolumeStops): for a caller that watches its own child.
bool runs_should_end();

// ask_volume_while_it_answers for a call that runs programs reading the
// volume (ffmpeg on a clip): once the call is left behind, the runs it
// started end at once instead of at their time limits.
bool ask_volume_ending_runs(const std::filesystem::path& on, std::function<void()> call,
                            const std::function<bool()>& stop = {},
                            const std::source_location& caller = std::source_location::current());

// `label` names the job in the log line only.
std::expected<RunOutput, RunFailure> run_limited_command(std::string_view label,
                                                         const Command& command,
                                                         std::uint64_t limit_seconds);
std::expected<ToolOutput, RunFailure> run_tool_capture(std::string_view label,
                                                       const Command& command,
                                                       std::uint64_t limit_seconds);

// True when the child exits with status 0 before the limit; past it the child
// is killed and "konuşma çözümlemesi {} saniyeyi aştı, süreç sonlandırıldı" logged.
bool wait_child_with_deadline(ChildProcess& child, std::chrono::nanoseconds limit);

}  // namespace surec
}  // namespace corvak
