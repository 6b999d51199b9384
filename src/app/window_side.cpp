/*
 * Holds the one installed window interface behind a mutex and answers focus and notification
 * requests through it, with fixed answers when none is installed.
 */
#include "app/window_side.h"

#include <chrono>
#include <mutex>

#include "runtime/text.h"

namespace corvak::app {
namespace {
std::mutex g_mutex;
std::shared_ptr<WindowSide> g_side;
}  // namespace

void install_window_side(std::shared_ptr<WindowSide> side) {
  std::lock_guard l(g_mutex);
  g_side = std::move(side);
}

std::shared_ptr<WindowSide> installed_window_side() {
  // The caller gets its own reference, so the side outlives a replacement and is called without
  // the lock held.
  std::lock_guard l(g_mutex);
  return g_side;
}

bool main_window_is_focused() {
  auto side = installed_window_side();
  if (!side) return true;
  return side->main_window_focused().value_or(true);
}

bool show_user_notification(const std::string& text) {
  auto side = installed_window_side();
  if (!side) return false;
  const auto focused = side->main_window_focused();
  // An unreadable focus counts as focused, so nothing is posted.
  if (!focused || *focused) return false;
  if (trim_white(text).empty()) return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string id =
      "corvak-aktarma-" +
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return side->show_notification(id, "Corvak", text);
}

}  // namespace corvak::app
