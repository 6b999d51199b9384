/*
 * Keeps one running instance and works out how the previous run ended. A marker file still present
 * at start means the last run did not finish properly; check_previous_run reads it, counts it and
 * replaces it with a fresh one. The lock, the previous activity and the run start live in
 * process-wide cells under one mutex. At exit, release_for_next_start gives up the lock and
 * descriptors before a requested restart begins.
 */
#include "app/run_markers.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/outcome_counts.h"
#include "app/panic_hook.h"
#include "app/restart.h"
#include "platform/child_starter.h"
#include "platform/exit_descriptors.h"
#include "platform/file_lock.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/usage_counts.h"

namespace corvak::app {
namespace fs = std::filesystem;

namespace {
std::mutex g_cells_mutex;
std::optional<platform::FileLock> g_lock;
std::optional<std::string> g_previous_activity;
std::optional<std::chrono::steady_clock::time_point> g_run_start;

// A missing file and one with invalid UTF-8 both give nothing, so neither is reported as an
// unclean end.
std::optional<std::string> read_text(const fs::path& file) {
  auto bytes = read_whole_file(file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// For " acilis\n" the first kept index is 1 and the last 6, so six characters remain; a wholly
// blank text gives an empty view.
std::string_view trim_blank(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}
}  // namespace

std::expected<InstanceLockOutcome, std::string> take_single_instance_lock(
    const fs::path& data_folder) {
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec) return std::unexpected("klasör açılamadı: " + os_error_text(ec.value()));
  auto lock = platform::lock_file_exclusive(data_folder / kLockFileName);
  if (!lock) {
    switch (lock.error().kind) {
      case platform::FileLockError::Kind::Busy:
        // Another holder of the lock is a normal outcome, not an error.
        return InstanceLockOutcome::AlreadyRunning;
      case platform::FileLockError::Kind::Open:
        return std::unexpected("kilit dosyası açılamadı: " + os_error_text(lock.error().os_errno));
      case platform::FileLockError::Kind::Lock:
        return std::unexpected("kilit kurulamadı: " + os_error_text(lock.error().os_errno));
    }
  }
  std::lock_guard l(g_cells_mutex);
  // Filled once; a second lock offered later is closed when it goes out of scope.
  if (!g_lock) g_lock.emplace(std::move(*lock));
  return InstanceLockOutcome::Taken;
}

void release_for_next_start() {
  {
    std::lock_guard l(g_cells_mutex);
    // Unlocked before anything else, so the new instance does not find the lock taken and report
    // AlreadyRunning.
    if (g_lock) g_lock->unlock();
  }
  const auto restart = new_instance_command();
  if (!restart) return platform::put_failing_descriptors_over_for_exit();
  // The new instance starts only once nothing it needs is ours any more; it
  // gets our standard streams, and the starter's socket is how it starts.
  std::vector<int> keep = {0, 1, 2};
  for (const int starter : platform::child_starter_descriptors()) keep.push_back(starter);
  platform::put_failing_descriptors_over_for_exit(keep);
  start_new_instance(*restart);
}

std::expected<void, std::string> write_running_marker(std::string_view word) {
  const fs::path folder = app_support_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::ofstream out(folder / kRunningMarkerName, std::ios::binary | std::ios::trunc);
  out << word;
  // Closing flushes the buffer, so a failed write may show only now; the stream is tested after
  // it.
  out.close();
  if (!out) return std::unexpected("çalışma işareti yazılamadı");
  return {};
}

// The order matters: the old marker is read and removed before "acilis" is written, or this run's
// own word would pass for the previous run's.
void check_previous_run(const fs::path& data_folder) {
  const fs::path marker = data_folder / kRunningMarkerName;
  const auto text = read_text(marker);
  std::error_code ec;
  fs::remove(marker, ec);
  std::optional<std::string> activity;
  // An empty marker still counts as an unclean end, with an empty activity.
  if (text) {
    activity = std::string(trim_blank(*text));
    write_log_line(kLogError, "önceki oturum düzgün kapanmadı — son durum: " + *activity);
  }
  (void)write_running_marker("acilis");
  {
    std::lock_guard l(g_cells_mutex);
    if (activity && !g_previous_activity) g_previous_activity = activity;
    // A repeated call keeps the first start time.
    if (!g_run_start) {
      g_run_start = std::chrono::steady_clock::now();
      app::set_process_start_instant(*g_run_start);
    }
  }
  add_usage_count("oturum.acilis", 1);
  if (activity) add_usage_count("oturum.cokme", 1);

  const fs::path panic_marker = panic_marker_path();
  struct stat st {};
  std::uint64_t panics = 0;
  // lstat looks at the entry itself, so even a dangling link counts. The marker tells only that a
  // panic happened: the count is 1 however many there were, and 0 without it.
  if (::lstat(panic_marker.c_str(), &st) == 0) {
    fs::remove(panic_marker, ec);
    panics = 1;
  }
  add_usage_count("oturum.panik", panics);
}

std::optional<std::string> previous_run_activity() {
  std::lock_guard l(g_cells_mutex);
  return g_previous_activity;
}

std::optional<std::chrono::steady_clock::time_point> run_start_time() {
  std::lock_guard l(g_cells_mutex);
  return g_run_start;
}

namespace run_markers_detail {
void reset_for_tests() {
  std::lock_guard l(g_cells_mutex);
  g_lock.reset();
  g_previous_activity.reset();
  g_run_start.reset();
}
}  // namespace run_markers_detail

}  // namespace corvak::app
