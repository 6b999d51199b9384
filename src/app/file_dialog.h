#pragma once
// The system's file dialogs as commands need them, behind one interface: the
// host installs its GTK implementation at start, and the headless driver one
// that answers from the CORVAK_TEST_DIALOG switch. Without either every
// dialog counts as cancelled.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::app {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Blocking, from a worker thread: the chosen local path, none when the
  // user cancelled, or the failure text.
  virtual std::expected<std::optional<std::string>, std::string> save_file(
      const std::string& proposed_name) = 0;
};

void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs);

// The save panel offering `proposed_name`.
std::expected<std::optional<std::string>, std::string> save_file_dialog(
    const std::string& proposed_name);

// The paths the `index`-th dialog takes from a switch value: its ";"-entry
// split at ":", empty pieces dropped; none for an empty or missing entry.
std::vector<std::string> test_dialog_entry(std::string_view switch_value, std::size_t index);

// Answers successive dialogs with successive entries of a switch value; an
// entry naming a folder saves under the offered name in it.
class SwitchFileDialogs final : public FileDialogs {
 public:
  explicit SwitchFileDialogs(std::optional<std::string> switch_value)
      : value_(std::move(switch_value)) {}
  std::expected<std::optional<std::string>, std::string> save_file(
      const std::string& proposed_name) override;

 private:
  std::optional<std::string> value_;
  std::size_t answered_ = 0;
};

}  // namespace corvak::app
