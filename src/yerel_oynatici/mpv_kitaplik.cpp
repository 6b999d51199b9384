/*
 * Opens libmpv at run time and fills a table of function pointers for the players to call through.
 * The public function runs the private opener once per process and gives callers a pointer to that
 * one table, or the reason there is none. A table with a gap in it is not handed out.
 */
#include "yerel_oynatici/mpv_kitaplik.h"

#include <dlfcn.h>

namespace corvak::yerel_oynatici {

namespace {

// The run-time name first; the development link for a build against another
// major version with the same calls.
constexpr const char* kNames[] = {"libmpv.so.2", "libmpv.so"};

std::expected<MpvKitaplik, std::string> open_library() {
  void* library = nullptr;
  std::string why;
  for (const char* name : kNames) {
    // Local: its symbols stay out of the lookup of every other library.
    if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    // Only the first failure is kept, so with neither name found the message speaks of
    // libmpv.so.2.
    if (const char* error = ::dlerror(); error && why.empty()) why = error;
  }
  if (!library) return std::unexpected("libmpv açılamadı (yerel oynatıcı için gerekli): " + why);
  MpvKitaplik api{};
  std::string missing;
  // The slot's own type drives the cast, so each pointer gets its signature from the mpv headers.
  // Symbols not found are gathered, which lets one refusal name them all.
  auto bind = [&](auto& slot, const char* symbol) {
    void* found = ::dlsym(library, symbol);
    if (!found) missing += (missing.empty() ? "" : ", ") + std::string(symbol);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
  };
  bind(api.create, "mpv_create");
  bind(api.initialize, "mpv_initialize");
  bind(api.terminate_destroy, "mpv_terminate_destroy");
  bind(api.error_string, "mpv_error_string");
  bind(api.set_option_string, "mpv_set_option_string");
  bind(api.set_property, "mpv_set_property");
  bind(api.set_property_async, "mpv_set_property_async");
  bind(api.get_property, "mpv_get_property");
  bind(api.observe_property, "mpv_observe_property");
  bind(api.command, "mpv_command");
  bind(api.command_async, "mpv_command_async");
  bind(api.request_log_messages, "mpv_request_log_messages");
  bind(api.set_wakeup_callback, "mpv_set_wakeup_callback");
  bind(api.wait_event, "mpv_wait_event");
  bind(api.render_context_create, "mpv_render_context_create");
  bind(api.render_context_free, "mpv_render_context_free");
  bind(api.render_context_set_update_callback, "mpv_render_context_set_update_callback");
  bind(api.render_context_update, "mpv_render_context_update");
  bind(api.render_context_render, "mpv_render_context_render");
  if (!missing.empty()) {
    ::dlclose(library);
    return std::unexpected("libmpv eksik işlevlerle açıldı: " + missing);
  }
  // Never closed: players and their threads may live until the process ends.
  return api;
}

}  // namespace

std::expected<const MpvKitaplik*, std::string> mpv_kitapligi() {
  // C++ runs this initialiser once even when several threads arrive together. A failure is kept
  // too: later calls get the same text without another try.
  static const std::expected<MpvKitaplik, std::string> opened = open_library();
  if (!opened) return std::unexpected(opened.error());
  return &*opened;
}

}  // namespace corvak::yerel_oynatici
