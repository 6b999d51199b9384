/*
 * Shares one progress indicator among several jobs through two atomics, the holder count and the
 * last shown percentage. The window is touched here only when the count leaves 0 or returns to it.
 */
#include "guc/window_progress.h"

#include <atomic>

namespace corvak {
inline namespace guc {
namespace {
std::atomic<std::int64_t> g_holders{0};
std::atomic<std::int64_t> g_last_shown{-1};
}  // namespace

void add_window_progress_holder(MainWindowProgress& window) {
  // fetch_add answers the count before adding, so 0 marks the first holder.
  if (g_holders.fetch_add(1) == 0) {
    g_last_shown.store(0);
    window.set_main_window_progress(WindowProgressState::Normal, 0);
  }
}

void release_window_progress(MainWindowProgress& window) {
  if (g_holders.fetch_sub(1) == 1) {
    g_last_shown.store(-1);
    window.set_main_window_progress(WindowProgressState::None, std::nullopt);
  }
}

std::int64_t window_progress_holders() { return g_holders.load(); }

std::int64_t exchange_last_shown_percent(std::int64_t percent) {
  return g_last_shown.exchange(percent);
}

}  // namespace guc
}  // namespace corvak
