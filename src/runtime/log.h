#pragma once
// The one log file of the application: one line per call, serialised by one
// process-wide lock, private to the user, rotated past 2 MiB, never more than
// one line per message and with the home folder written as "~".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvak {
inline namespace runtime {

inline constexpr std::string_view kLogInfo = "bilgi";
inline constexpr std::string_view kLogWarning = "uyarı";
inline constexpr std::string_view kLogError = "hata";

inline constexpr std::uintmax_t kLogRotateBytes = 2 * 1024 * 1024;

// HOME as a path; "/" when unset, not valid UTF-8 or only white space.
std::filesystem::path home_dir();

// $XDG_STATE_HOME/Corvak, else ~/.local/state/Corvak.
std::filesystem::path log_dir();
std::filesystem::path log_file_path();

// Never fails towards the caller: a line that cannot be written is lost.
void write_log_line(std::string_view level, std::string_view message);

// Last two non-empty "/"-separated pieces: /Volumes/Card/DCIM/100/C0001.MP4 -> 100/C0001.MP4.
std::string short_display_path(std::string_view path);

namespace log_detail {
// Exposed for tests: the pieces of one line.
std::string clean_message(std::string_view message, std::string_view home_text);
std::string format_utc_timestamp(std::int64_t seconds_since_epoch);
// Where the clock comes from; tests replace it. Returns UTC seconds since 1970.
void set_clock_for_tests(std::optional<std::int64_t> (*clock)());
}  // namespace log_detail

// The page's log commands, as plain functions (wired to the dispatcher by the shell).
std::string read_log(std::uint64_t lines);
// null on success; an error text otherwise.
std::optional<std::string> reveal_log();
void on_yuz_olcumu(std::string_view satir);
void on_yuz_cokmesi(std::string_view bolge, std::string_view mesaj, std::string_view yigin);

}  // namespace runtime
}  // namespace corvak
