#pragma once
// What a panic leaves behind: an exception escaping a command handler, a
// worker pass or a guarded section is caught at that boundary and reported
// here. The first panic of the process creates the marker `panik_isareti` in
// the log folder, every panic replaces the last-panic text and hands a crash
// record to the crash-report writer, and the report still reaches standard
// error. Nothing here waits for a lock or fails loudly.
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "app/crash_record.h"

namespace corvak::app {

inline constexpr std::string_view kAppVersion = "0.9.1";

// A crash record is the feedback record with tur "crash".
using CrashRecord = app::FeedbackPayload;

// What the application services lend the hook; each may be left empty.
struct PanicServices {
  std::function<void(const CrashRecord&)> write_crash_report;
  // The latest usage-event lines, oldest first; nothing when their lock is busy.
  std::function<std::optional<std::vector<std::string>>()> try_recent_events;
  std::function<std::string()> describe_system;
};
void set_panic_services(PanicServices services);

std::filesystem::path panic_marker_path();

// Installs std::set_terminate (report, then abort) and, for fatal signals, an
// async-signal-safe handler that only creates the marker.
void install_panic_hook();

void panic_hook(std::string_view message, std::string_view location);

// Runs the body; an escaping exception is reported with the boundary's
// location and swallowed. Returns false when the body panicked.
bool run_catching_panic(const std::function<void()>& body,
                        std::source_location where = std::source_location::current());
// The panic message of the exception being handled (inside a catch block).
std::string current_panic_message();

// Takes the latest unreported panic text out of its slot.
std::optional<std::string> take_last_panic_text();

namespace panic_detail {
// For tests: forget that this process has written the marker.
void reset_for_tests();
}  // namespace panic_detail

}  // namespace corvak::app
