/*
 * Turns a failure into a marker file, a crash record and a line on standard error. Exceptions
 * caught by run_catching_panic and those reaching on_terminate both end in panic_hook, which does
 * the full report. Fatal signals go through on_fatal_signal instead, which touches only the
 * marker, using a path that install_panic_hook prepared. The last-panic text and the services each
 * have a mutex, and panic_hook only tries them, skipping what it cannot get.
 */
#include "app/panic_hook.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "app/outcome_counts.h"
#include "app/system_description.h"
#include "runtime/log.h"

namespace corvak::app {
namespace fs = std::filesystem;

namespace {
std::atomic<bool> g_marker_written{false};

std::mutex g_last_panic_mutex;
std::optional<std::string> g_last_panic;

std::mutex g_services_mutex;
void write_record_ignoring_failure(const CrashRecord& record) {
  (void)app::write_crash_report(record);
}

// The record writer, the ring of recent outcome events and the system line
// are this process's own, so the hook has them from the start; tests lend
// their own.
PanicServices g_services{.write_crash_report = write_record_ignoring_failure,
                         .try_recent_events = app::recent_outcome_texts,
                         .describe_system = [] { return corvak::app::describe_system(); }};

// The marker path, ready before any signal arrives: a signal handler may not allocate.
char g_signal_marker[4096];

// A folder that cannot be created skips the chmod, yet the open is still tried; no error leaves
// this function.
void create_marker() {
  std::error_code ec;
  const fs::path marker = panic_marker_path();
  fs::create_directories(marker.parent_path(), ec);
  if (!ec) ::chmod(marker.parent_path().c_str(), 0700);
  // Appending never truncates a marker an earlier run left.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// Covers at most 64 frames. backtrace_symbols returns one allocated block, so a single free
// releases all the names; when it returns null the lines read like "3: ?".
std::string backtrace_text() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += std::to_string(i) + ": " + (names ? names[i] : "?") + "\n";
  }
  std::free(names);
  return text;
}

std::string default_system_description() {
  struct utsname u {};
  if (::uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

// Uses only async-signal-safe calls. Restoring the default action and raising the signal again
// ends the process with the original signal, so its parent sees the real cause.
void on_fatal_signal(int sig) {
  int fd = ::open(g_signal_marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate() {
  std::string message = "terminate called without an active exception";
  // Checked first because a bare rethrow without an active exception would itself call
  // std::terminate.
  if (std::current_exception()) message = current_panic_message();
  panic_hook(message, "std::terminate");
  std::abort();
}
}  // namespace

fs::path panic_marker_path() { return log_dir() / "panik_isareti"; }

// Only an empty try_recent_events is filled in here. The hook copes with the other two: without a
// writer no record is made, and without describe_system the uname text is used.
void set_panic_services(PanicServices services) {
  std::lock_guard l(g_services_mutex);
  if (!services.try_recent_events) services.try_recent_events = app::recent_outcome_texts;
  g_services = std::move(services);
}

void install_panic_hook() {
  const std::string marker = panic_marker_path().string();
  // The path is stored before the handlers are installed, so none of them can run with an empty
  // buffer.
  std::snprintf(g_signal_marker, sizeof g_signal_marker, "%s", marker.c_str());
  std::set_terminate(on_terminate);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // SA_RESETHAND lets a second fault inside the handler end the process instead of looping;
    // SA_NODEFER leaves the signal unblocked there.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(sig, &action, nullptr);
  }
}

void panic_hook(std::string_view message, std::string_view location) {
  try {
    if (!g_marker_written.exchange(true)) create_marker();

    // Waiting could deadlock if this thread already holds the mutex. When it is busy, this panic's
    // text is not stored.
    if (std::unique_lock l(g_last_panic_mutex, std::try_to_lock); l.owns_lock()) {
      g_last_panic = std::string(message) + " @ " + std::string(location);
    }

    std::string summary = "Panik konumu: " + std::string(location) + "\n" + backtrace_text();

    PanicServices services;
    // The callbacks are copied and run after the lock is let go. If it is busy, services stays
    // empty and no record is written, but standard error still gets the message.
    if (std::unique_lock l(g_services_mutex, std::try_to_lock); l.owns_lock())
      services = g_services;
    if (services.try_recent_events) {
      if (auto lines = services.try_recent_events(); lines && !lines->empty()) {
        std::string joined;
        for (const auto& line : *lines) {
          if (!joined.empty()) joined += '\n';
          joined += line;
        }
        summary += "\n\nSon olaylar:\n" + joined;
      }
    }
    if (services.write_crash_report) {
      services.write_crash_report(CrashRecord{
          .tur = "crash",
          .metin = "iç hata (panik): " + std::string(message),
          .surum = std::string(kAppVersion),
          .macos_surumu =
              services.describe_system ? services.describe_system() : default_system_description(),
          .gunluk_ozeti = std::move(summary),
      });
    }
  } catch (...) {
    // The hook must never make a failure worse; the standard-error report follows.
  }
  std::fprintf(stderr, "corvak panicked at %.*s:\n%.*s\n", static_cast<int>(location.size()),
               location.data(), static_cast<int>(message.size()), message.data());
}

// Rethrows the current exception to sort it by type, so it must be called while one is being
// handled.
std::string current_panic_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "Bilinmeyen panik";
  } catch (...) {
    return "Bilinmeyen panik";
  }
}

bool run_catching_panic(const std::function<void()>& body, std::source_location where) {
  try {
    body();
    return true;
  } catch (...) {
    const std::string location = std::string(where.file_name()) + ":" +
                                 std::to_string(where.line()) + ":" +
                                 std::to_string(where.column());
    panic_hook(current_panic_message(), location);
    return false;
  }
}

// Empties the slot, so a second call gives nothing until another panic. Unlike the hook, it waits
// for the mutex.
std::optional<std::string> take_last_panic_text() {
  std::lock_guard l(g_last_panic_mutex);
  return std::exchange(g_last_panic, std::nullopt);
}

namespace panic_detail {
void reset_for_tests() {
  g_marker_written = false;
  std::lock_guard l(g_last_panic_mutex);
  g_last_panic.reset();
}
}  // namespace panic_detail

}  // namespace corvak::app
