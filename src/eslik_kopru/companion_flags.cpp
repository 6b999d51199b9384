#include "eslik_kopru/companion_flags.h"

namespace corvak::eslik_kopru {

std::atomic<bool> companion_plugin_on{false};
std::atomic<bool> send_window_open{false};
std::atomic<bool> phone_copy_stop{false};
std::atomic<bool> phone_copy_running{false};
std::atomic<bool> phone_copy_wake{false};
std::atomic<std::uint64_t> scope_generation{0};

}  // namespace corvak::eslik_kopru
