/*
 * Maps a plugin id to its analysis channel, updates what is kept about that channel, and then
 * either wakes the workers or stops the engine behind it.
 */
#include "plugin/capability_switch.h"

#include "makine/engines.h"
#include "makine/failures.h"
#include "makine/gates.h"
#include "makine/image_engine.h"
#include "transcribe/speech_children.h"

namespace corvak::plugin {

void apply_capability_switch(std::string_view plugin_id, bool enabled) {
  std::string_view channel;
  if (plugin_id == "speech")
    channel = "konusma";
  else if (plugin_id == "visual")
    channel = "gorsel";
  else if (plugin_id == "text")
    channel = "ocr";
  else
    return;

  // Both calls come before the branch, so workers woken below find the channel's new state already
  // in place.
  makine::cache_channel_enabled(channel, enabled);
  makine::clear_channel_rest_mark(channel);
  if (enabled) {
    makine::wake_analysis_workers();
    return;
  }
  if (plugin_id == "speech") transcribe::stop_speech_analyses();
  // Never a kill here: a running request ends first, then the engine quits.
  else if (plugin_id == "visual")
    makine::stop_image_engine(false);
  else
    makine::shut_text_reader(false);
}

}  // namespace corvak::plugin
