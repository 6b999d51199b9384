/*
 * Filters an address by its prefix, then either logs it or starts the opener and gives the child
 * to the watchdog.
 */
#include "platform/desktop_open.h"

#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"
#include "runtime/log.h"

namespace corvak {
inline namespace platform {
namespace {

bool opener_may_take(std::string_view address) {
  return address.starts_with("https://") || address.starts_with("mailto:") ||
         address.starts_with("/");
}

bool logging_instead() {
  const char* mode = std::getenv("CORVAK_TEST_DESKTOP");
  return mode != nullptr && std::strcmp(mode, "log") == 0;
}

std::expected<ChildProcess, std::string> start_opener(std::string_view address) {
  if (!opener_may_take(address)) return std::unexpected(std::string("açılamayan adres türü"));
  // "--" is not understood by xdg-open; an address starting with "-" cannot pass the check above.
  return ChildProcess::spawn(Command{std::string(kXdgOpenPath), {std::string(address)}},
                             SpawnOptions{});
}

}  // namespace

std::optional<std::string> open_with_desktop(std::string_view address) {
  if (logging_instead()) {
    // The same check as in start_opener, so tests see the refusals a real start would give.
    if (!opener_may_take(address)) return std::string("açılamayan adres türü");
    write_log_line(kLogInfo, "masaüstüne açılacak: " + std::string(address));
    return std::nullopt;
  }
  auto child = start_opener(address);
  if (!child) return child.error();
  // Ownership of the child moves to the watchdog; success from here on means only that the opener
  // started.
  spawn_process_watchdog(std::move(*child));
  return std::nullopt;
}

}  // namespace platform
}  // namespace corvak
