#pragma once
// One short line that says on which machine the application runs, for the
// about screen, feedback mails and crash reports:
//   "Linux Debian GNU/Linux 12 (bookworm) · <DMI model> · <CPU model> · 16 GB"
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvak::app {

inline constexpr std::string_view kUnknownSystem = "Linux (bilinmiyor)";

// A source file's text; none when it cannot be read.
using SystemFileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// From /etc/os-release (PRETTY_NAME, else NAME and VERSION_ID), the DMI
// product (/sys/class/dmi/id), /proc/cpuinfo's "model name" and
// /proc/meminfo's MemTotal. Without the system's name the whole line is
// kUnknownSystem.
std::string describe_system(const SystemFileReader& read);
std::string describe_system();

}  // namespace corvak::app
