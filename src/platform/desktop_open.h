#pragma once
// Handing an address or a folder to the desktop's opener (/usr/bin/xdg-open).
// Tests set CORVAK_TEST_DESKTOP=log: the opener is then not started and the
// address is written to the log as "masaüstüne açılacak: <address>".
#include <optional>
#include <string>
#include <string_view>

namespace corvak {
inline namespace platform {

inline constexpr std::string_view kXdgOpenPath = "/usr/bin/xdg-open";

// Only https, mailto and absolute paths go to the opener; anything else is
// refused. Detached: the watchdog reaps the child, its status is not examined.
// The error is the system's text for a failed start.
std::optional<std::string> open_with_desktop(std::string_view address);

}  // namespace platform
}  // namespace corvak
