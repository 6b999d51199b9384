#pragma once
// Finding the helper and outside programs, starting background programs at a
// lower priority, the base arguments of every ffmpeg run, the short report id
// of a program for the usage counters, and the page's `tooling` command.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"

namespace corvak {
inline namespace surec {

inline constexpr std::string_view kNicePath = "/usr/bin/nice";
// The idle scheduling class and the idle I/O class, for work under pressure.
inline constexpr std::string_view kChrtPath = "/usr/bin/chrt";
inline constexpr std::string_view kIonicePath = "/usr/bin/ionice";

// The folder of the running executable (from /proc/self/exe), if it can be read.
std::optional<std::filesystem::path> executable_folder();

// The executable folder, then /usr/bin, /bin and /usr/sbin; the first
// candidate that passes `accept`, else the name inside the executable folder
// (or "/" + name without one).
std::string helper_search_paths(std::string_view name,
                                const std::optional<std::filesystem::path>& exe_folder,
                                const std::function<bool(const std::filesystem::path&)>& accept);

// A system program (df, umount…) by the same search, the first candidate that
// can be run; children are started by absolute path only.
std::string system_program_path(std::string_view name);

// Every "corvak-" name, ffmpeg, ffprobe and whisper-cli.
bool is_expected_program(std::string_view name);

// The search without the cache; a missing expected program is logged.
std::string locate_helper_program(std::string_view name);
// The search through the process-wide cache: each name touches the disk once.
std::string resolve_helper_program(std::string_view name);
// corvak-embedder when it is a regular file; no cache, no log line.
std::optional<std::string> embedder_program_path();

// The program at a lower priority: nice -n 10 in front. Under pressure (on
// battery or hot) it gets only idle time, of the processor and of the disks:
// chrt --idle 0 and ionice -c 3 in front, where this system lets a process
// take them (asked once); otherwise the nice form.
Command low_priority_command(std::string_view program_path, bool under_pressure);
// Whether chrt --idle 0 with ionice -c 3 runs a program here (asked once).
bool idle_priority_available();

// The wrapped ffmpeg with "-threads 1 -filter_threads 1" right after its path.
Command ffmpeg_command_for(std::string_view ffmpeg_path, bool under_pressure);
// The same for the resolved ffmpeg under the current power pressure.
Command ffmpeg_command();

// Whether `command -version` starts and exits with status 0 (no time limit).
bool answers_version(Command command);
// File times move in clock ticks, so a file changed within a tick of a check
// could change again with the same times: its answer is not kept.
inline constexpr std::chrono::seconds kSettledProgramAge{1};

// The same, where a yes is kept for the life of the process while `program`
// (the file the command runs) stays the same file with the same size, mode
// and times, last changed `settled_age` before the check; a program changed,
// replaced or removed is asked again.
bool program_answers_version(const Command& command, const std::string& program,
                             std::chrono::nanoseconds settled_age = kSettledProgramAge);
bool ffmpeg_available();
bool ffprobe_available();

// The page's `tooling`: {"ffprobe": bool, "ffmpeg": bool}, in that order.
nlohmann::ordered_json tooling();

// A short id for the usage counters: the program's last path part without a
// build-target suffix, "-" turned into "_", when it is a known program; else
// "diger". An id maps to itself.
std::string helper_report_id(std::string_view path_or_name);

namespace programs_detail {
// Forgets every cached path and kept program check (tests only).
void clear_helper_path_cache();
}  // namespace programs_detail

}  // namespace surec
}  // namespace corvak
