#pragma once
// The ids of plugins whose running program is to be stopped. The stop
// command adds to it, the run worker removes an id when a run of that plugin
// starts and ends, and the runner reads it at each of its checks.
#include <string>
#include <string_view>
#include <vector>

namespace corvak::plugin {

// Adds the id once (byte for byte); any id is accepted.
void plugin_cancel(std::string_view id);
bool plugin_cancel_requested(std::string_view id);
void forget_plugin_cancel(std::string_view id);
// A copy of the list in the order the ids were added.
std::vector<std::string> plugin_cancel_list();

}  // namespace corvak::plugin
