#pragma once
// Ejecting a mounted removable volume from within the application: catalogue
// rewrites and the background analysis keep out meanwhile, our own children
// holding the volume are stopped once, and a refusal names its holder.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvak::app {
struct AppState;
}

namespace corvak::iceaktar {

struct BusyHolder {
  std::int32_t pid = 0;
  std::string program;
};
// Reads "PID <n> (<program>)" out of a refusal text; the web view's own
// processes stand for the application ("Corvak").
std::optional<BusyHolder> parse_busy_holder(const std::string& text);

// Whether the process's parent is this process.
bool is_own_child(pid_t pid);

// The processes that hold files, folders or mappings on the volume, written
// "PID <n> (<program path>)", one a line; empty when none does.
std::string volume_holders_text(const std::filesystem::path& mount_point);

// Ends a running transcription so it holds no file of the volume. Until the
// speech subsystem installs its own, nothing is stopped.
void set_transcription_stopper(std::function<void()> stop);

// The volume's name on success; an error key message otherwise. Only a
// mounted volume directly inside a media root (or a path inside one) is
// accepted, and the unmount programs get it as one argument, never a shell.
std::expected<std::string, std::string> eject_volume(app::AppState& state, const std::string& path);

}  // namespace corvak::iceaktar
