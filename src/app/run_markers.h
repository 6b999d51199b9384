#pragma once
// The single-instance lock and the two markers that tell the next start how
// a run ended: `calisiyor.isaret` in the data folder (the last activity, from
// start until the orderly exit) and the panic hook's `panik_isareti`.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::app {

inline constexpr const char* kLockFileName = ".corvak-kilit";
inline constexpr const char* kRunningMarkerName = "calisiyor.isaret";

enum class InstanceLockOutcome { Taken, AlreadyRunning };

// Creates the data folder, opens `.corvak-kilit` (0666, never truncated) and
// locks it without waiting. The open file stays in a process-wide cell for the
// life of the process. The error is the step's text ("kilit kurulamadı: …").
std::expected<InstanceLockOutcome, std::string> take_single_instance_lock(
    const std::filesystem::path& data_folder);

// The exit's last step: the instance lock is let go and every descriptor but
// those on a volume that may not answer is put over with one on which reads
// and writes fail, so that a process the kernel keeps alive after its end (a
// thread of it still waiting on a hung card or share) holds nothing the next
// start needs; then a restart asked for starts the new instance.
void release_for_next_start();

// Creates or truncates the marker with the six-byte activity word; errors are
// the caller's to ignore.
std::expected<void, std::string> write_running_marker(std::string_view word);

// Phase "çökme izi": reports and counts the previous run's unclean end and its
// panic marker, writes "acilis" and records the run start.
void check_previous_run(const std::filesystem::path& data_folder);

// Filled once by check_previous_run.
std::optional<std::string> previous_run_activity();
std::optional<std::chrono::steady_clock::time_point> run_start_time();

namespace run_markers_detail {
void reset_for_tests();
}  // namespace run_markers_detail

}  // namespace corvak::app
