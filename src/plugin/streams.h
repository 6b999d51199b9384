#pragma once
// The three stream workers of one plugin program: the request goes in on
// standard input, the answer comes back on standard output, and standard
// error carries diagnostics and "@progress done/total" lines. Each worker
// owns its pipe and closes it; output beyond the limits is drained and
// reported through the shared flag, never left in a full pipe.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/bounded_channel.h"

namespace corvak::plugin {

inline constexpr std::size_t kPluginReadChunk = 8192;
inline constexpr std::uint64_t kPluginStdoutLimit = 4'194'304;
inline constexpr std::uint64_t kPluginStderrLimit = 524'288;
inline constexpr std::size_t kPluginLineLimit = 4000;
inline constexpr std::size_t kPluginDiagnosticsLimit = 4000;
inline constexpr std::size_t kPluginProgressQueue = 256;

// 0: within the limits; 1: standard output passed 4 MiB; 2: standard error
// passed 512 KiB. Set only from 0, so the first limit passed is the one kept.
using OutputLimitFlag = std::atomic<std::uint8_t>;
inline constexpr std::uint8_t kStdoutLimitPassed = 1;
inline constexpr std::uint8_t kStderrLimitPassed = 2;

struct PluginProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const PluginProgress&) const = default;
};
using ProgressChannel = app::BoundedChannel<PluginProgress>;

// Writes every byte, then closes the pipe; a reader that went away is the
// broken-pipe error, never a SIGPIPE.
std::expected<void, std::string> write_plugin_stdin(int fd, std::string request);
// At most 4 MiB; closes the pipe.
std::expected<std::string, std::string> collect_plugin_stdout(int fd, OutputLimitFlag& flag);
// The diagnostics text; closes the pipe and drops the sender at the end.
std::expected<std::string, std::string> read_plugin_stderr(int fd, OutputLimitFlag& flag,
                                                           ProgressChannel::Sender progress);

// "@progress 3/10" and its allowed spellings; none for any other line.
std::optional<PluginProgress> parse_progress_line(std::string_view trimmed);
void handle_plugin_stderr_line(std::string_view line, std::string& diagnostics,
                               ProgressChannel::Sender& progress);

}  // namespace corvak::plugin
