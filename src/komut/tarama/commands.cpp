// Scanning, the video list, sources, cameras and volumes.
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> tarama_commands() { return {}; }

}  // namespace corvak::lib
