#pragma once
// The three built-in plugins that are analysis capabilities: switching one
// brings its analysis channel into line at once, after the switch command
// has stored the setting.
//   speech -> "konusma": running speech analyses get SIGTERM when off
//   visual -> "gorsel":  the image engine stops (a busy one is only asked to)
//   text   -> "ocr":     the text reader closes
// Any other id has no channel and nothing happens.
#include <string_view>

namespace corvak::plugin {

void apply_capability_switch(std::string_view plugin_id, bool enabled);

}  // namespace corvak::plugin
