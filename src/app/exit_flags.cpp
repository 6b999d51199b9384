/*
 * Holds three process-wide atomics as function-local statics, each initialised on first use,
 * whichever thread comes first.
 */
#include "app/exit_flags.h"

namespace corvak::app {

std::atomic<bool>& quit_confirmed() {
  static std::atomic<bool> value{false};
  return value;
}
std::atomic<std::uint64_t>& last_quit_warning_ms() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}
std::atomic<bool>& exports_quitting() {
  static std::atomic<bool> value{false};
  return value;
}

}  // namespace corvak::app
