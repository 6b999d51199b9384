/*
 * Defines the companion's two process-wide atomic flags, both initially off.
 */
#include "eslik_kopru/companion_flags.h"

namespace corvak::eslik_kopru {

std::atomic<bool> companion_plugin_on{false};
std::atomic<bool> send_window_open{false};

}  // namespace corvak::eslik_kopru
