// Catalogue backups, restore, previous catalogue, snapshots and storage.
#include "lib/command_groups.h"

namespace corvak::lib {

std::span<const BuiltCommand> katalog_commands() { return {}; }

}  // namespace corvak::lib
