#pragma once
// Showing files and opening addresses in the user's desktop.
#include <filesystem>
#include <optional>
#include <string>

namespace corvak {
inline namespace platform {

// The programs are started by absolute path, so nothing on PATH stands in.
struct DesktopPrograms {
  std::string gdbus = "/usr/bin/gdbus";
  std::string xdg_open = "/usr/bin/xdg-open";
};

// Shows the file selected in the file manager (org.freedesktop.FileManager1
// over D-Bus), else opens its folder with xdg-open. Returns once the first
// program has started: a thread of its own waits for it and tries xdg-open
// when the file manager did not answer, so the caller (the window's main
// thread) never waits for a desktop program. Returns the system's
// description when no program could be started at all. With
// CORVAK_TEST_DESKTOP=log nothing starts and the file's URI is logged.
std::optional<std::string> reveal_in_file_manager(const std::filesystem::path& file,
                                                  const DesktopPrograms& programs = {});

// "file://" and the path with every byte outside [A-Za-z0-9/-._~] percent-encoded.
std::string file_uri(const std::filesystem::path& file);

}  // namespace platform
}  // namespace corvak
