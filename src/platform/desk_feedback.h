#pragma once
// Two desktop services that need the window system: putting files on the
// clipboard, and the short haptic tick while a drag changes its drop target.
// The window layer installs its implementations once it runs; headless there
// are none, so the clipboard refuses and the tick is not played.
#include <memory>
#include <string>
#include <vector>

namespace corvak {
inline namespace platform {

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;
  // Clears the clipboard, then offers the files (file URIs, in order) to other
  // applications. false when the clipboard refused them.
  virtual bool put_files(const std::vector<std::string>& file_uris) = 0;
};

class HapticFeedback {
 public:
  virtual ~HapticFeedback() = default;
  // Plays the alignment tick at once; called from any thread (the window
  // layer moves it to its main thread). Never fails: a tick that cannot be
  // played is not played.
  virtual void alignment_tick() = 0;
  // The generic tap after a decision or after filing clips; same rules.
  virtual void generic_tap() {}
};

void set_file_clipboard(std::shared_ptr<FileClipboard> clipboard);
std::shared_ptr<FileClipboard> file_clipboard();

void set_haptic_feedback(std::shared_ptr<HapticFeedback> haptics);
std::shared_ptr<HapticFeedback> haptic_feedback();
// The generic tap through the installed feedback; nothing where none is.
void haptic_tap();

}  // namespace platform
}  // namespace corvak
