#pragma once
// What the commands and workers read and set of the orderly exit: the user's
// confirmation, the time of the last quit warning, and whether the exit is
// stopping the exports (which then park instead of being abandoned).
#include <atomic>
#include <cstdint>

namespace corvak::app {

std::atomic<bool>& quit_confirmed();
std::atomic<std::uint64_t>& last_quit_warning_ms();
std::atomic<bool>& exports_quitting();

}  // namespace corvak::app
