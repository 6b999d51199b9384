/*
 * Passes save requests to one process-wide dialog implementation, which can be replaced at run
 * time under a mutex. The switch-driven implementation needs no user: it cuts a text into entries
 * and uses up one per dialog.
 */
#include "app/file_dialog.h"

#include <filesystem>
#include <mutex>

namespace corvak::app {
namespace {

std::mutex g_dialogs_mutex;
std::shared_ptr<FileDialogs> g_dialogs;
// One lock for all SwitchFileDialogs objects; it keeps two dialogs from taking the same entry.
std::mutex g_switch_mutex;

// Empty pieces are kept, so "a;;b" gives three parts and later entries keep their index.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
  std::lock_guard lock(g_dialogs_mutex);
  g_dialogs = std::move(dialogs);
}

std::expected<std::optional<std::string>, std::string> save_file_dialog(
    const std::string& proposed_name) {
  std::shared_ptr<FileDialogs> dialogs;
  {
    // Only the pointer is copied under the lock. The blocking dialog then runs without holding up
    // an install, and the copy keeps a replaced implementation alive until it returns.
    std::lock_guard lock(g_dialogs_mutex);
    dialogs = g_dialogs;
  }
  if (!dialogs) return std::optional<std::string>{};
  return dialogs->save_file(proposed_name);
}

// For "/a:/b;;/c", index 0 gives /a and /b, index 1 nothing, index 2 /c, and index 3 nothing.
std::vector<std::string> test_dialog_entry(std::string_view switch_value, std::size_t index) {
  const std::vector<std::string> entries = split(switch_value, ';');
  std::vector<std::string> paths;
  if (index >= entries.size()) return paths;
  for (std::string& p : split(entries[index], ':'))
    if (!p.empty()) paths.push_back(std::move(p));
  return paths;
}

std::expected<std::optional<std::string>, std::string> SwitchFileDialogs::save_file(
    const std::string& proposed_name) {
  std::lock_guard lock(g_switch_mutex);
  if (!value_) return std::optional<std::string>{};
  // The counter moves on even for an empty entry, so a cancelled dialog uses up its place.
  const std::vector<std::string> paths = test_dialog_entry(*value_, answered_++);
  if (paths.empty()) return std::optional<std::string>{};
  // A folder stands for the user keeping the offered name in that folder.
  std::error_code ec;
  if (std::filesystem::is_directory(paths.front(), ec))
    return (std::filesystem::path(paths.front()) / proposed_name).string();
  return paths.front();
}

}  // namespace corvak::app
