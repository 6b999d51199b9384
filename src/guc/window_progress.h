#pragma once
// Counted holds on the main window's progress indicator: jobs that the user
// watches hold it, the machine snapshot writes the percentage while any does,
// and the last job to let go clears it.
#include <cstdint>
#include <optional>

#include "platform/progress_indicator.h"

namespace corvak {
inline namespace guc {

// A job that starts showing progress; the first one puts the indicator up
// at 0 % at once, so the dock shows the job before its first report.
void add_window_progress_holder(MainWindowProgress& window);
// The release step: removes one holder; the last one clears the indicator and
// forgets the last shown percentage, so the next job's first one is written.
void release_window_progress(MainWindowProgress& window);

std::int64_t window_progress_holders();
// For the snapshot writer: stores the percentage and answers the one it
// replaced (-1 for none).
std::int64_t exchange_last_shown_percent(std::int64_t percent);

// Holds the indicator for its lifetime, released on every way out of the job.
class WindowProgressHold {
 public:
  explicit WindowProgressHold(MainWindowProgress& window) : window_(window) {
    add_window_progress_holder(window_);
  }
  ~WindowProgressHold() { release_window_progress(window_); }
  WindowProgressHold(const WindowProgressHold&) = delete;
  WindowProgressHold& operator=(const WindowProgressHold&) = delete;

 private:
  MainWindowProgress& window_;
};

}  // namespace guc
}  // namespace corvak
