/*
 * Holds at most one implementation per service, both guarded by one mutex. Getters return a
 * shared_ptr copy, so an object in use stays alive when another thread installs a different one.
 */
#include "platform/desk_feedback.h"

#include <mutex>

namespace corvak {
inline namespace platform {
namespace {
std::mutex slots_mutex;
std::shared_ptr<FileClipboard> clipboard_slot;
std::shared_ptr<HapticFeedback> haptics_slot;
}  // namespace

void set_file_clipboard(std::shared_ptr<FileClipboard> clipboard) {
  std::lock_guard lock(slots_mutex);
  clipboard_slot = std::move(clipboard);
}

std::shared_ptr<FileClipboard> file_clipboard() {
  std::lock_guard lock(slots_mutex);
  return clipboard_slot;
}

void set_haptic_feedback(std::shared_ptr<HapticFeedback> haptics) {
  std::lock_guard lock(slots_mutex);
  haptics_slot = std::move(haptics);
}

std::shared_ptr<HapticFeedback> haptic_feedback() {
  std::lock_guard lock(slots_mutex);
  return haptics_slot;
}

void haptic_tap() {
  // The lock is already released here, so a slow generic_tap blocks no other caller.
  if (auto haptics = haptic_feedback()) haptics->generic_tap();
}

}  // namespace platform
}  // namespace corvak
