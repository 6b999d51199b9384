#pragma once
// libmpv, opened at the first native player rather than linked: it pulls in
// some ninety shared libraries of its own (codecs, audio, graphics), which
// every program linking the core would otherwise load and resolve at each
// start, though only the window's player ever calls it.
#include <expected>
#include <string>

#include <mpv/client.h>
#include <mpv/render.h>

namespace corvak::yerel_oynatici {

// The libmpv functions the player and its host views call, under their own
// names without the `mpv_` prefix.
struct MpvKitaplik {
  decltype(&::mpv_create) create;
  decltype(&::mpv_initialize) initialize;
  decltype(&::mpv_terminate_destroy) terminate_destroy;
  decltype(&::mpv_error_string) error_string;
  decltype(&::mpv_set_option_string) set_option_string;
  decltype(&::mpv_set_property) set_property;
  decltype(&::mpv_set_property_async) set_property_async;
  decltype(&::mpv_get_property) get_property;
  decltype(&::mpv_observe_property) observe_property;
  decltype(&::mpv_command) command;
  decltype(&::mpv_command_async) command_async;
  decltype(&::mpv_request_log_messages) request_log_messages;
  decltype(&::mpv_set_wakeup_callback) set_wakeup_callback;
  decltype(&::mpv_wait_event) wait_event;
  decltype(&::mpv_render_context_create) render_context_create;
  decltype(&::mpv_render_context_free) render_context_free;
  decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback;
  decltype(&::mpv_render_context_update) render_context_update;
  decltype(&::mpv_render_context_render) render_context_render;
};

// The library, opened once for the whole process (any thread may ask), or
// why it could not be: not installed, or without one of the functions above.
std::expected<const MpvKitaplik*, std::string> mpv_kitapligi();

}  // namespace corvak::yerel_oynatici
