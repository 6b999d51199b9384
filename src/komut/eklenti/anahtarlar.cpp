// The switches of the seven built-in plugins and the capability list the
// page builds its search offers from.
#include <pthread.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "cep_kopya/worker_flags.h"
#include "db/savepoint.h"
#include "db/settings.h"
#include "eslik_kopru/companion_flags.h"
#include "eslik_kopru/lifecycle.h"
#include "indirme/indirme.h"
#include "komut/eklenti/handlers.h"
#include "makine/gates.h"
#include "plugin/capability_switch.h"
#include "plugin/engine_status.h"
#include "plugin/manifest.h"
#include "plugin/store.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::komut::eklenti {
namespace {

// In the order of the catalogue and of the off-list.
constexpr std::array<std::string_view, 7> kBuiltinIds = {"speech", "visual", "text", "recall",
                                                         "link",   "go",     "proof"};

// "speech" gives "plugin.speech.enabled". Both switch commands write through this key.
std::string switch_key(std::string_view id) { return fill_in("plugin.{}.enabled", id); }

// Switching `go` on starts the companion in the background when a phone is
// paired; switching it off stops it at once.
void apply_companion_switch(const app::CommandCall& call, bool on) {
  // Takes the requested value at once; when switching on, the stored setting replaces it below.
  eslik_kopru::companion_plugin_on = on;
  if (on) {
    // The setting is read back, so the stored row decides whether the companion starts. Without a
    // state or a lock this stays false and nothing is started.
    bool stored_on = false;
    if (auto state = call.app ? call.app->try_state() : nullptr) {
      if (auto db = state->catalogue.lock()) stored_on = makine::plugin_enabled(**db, "go");
    }
    eslik_kopru::companion_plugin_on = stored_on;
    if (stored_on) {
      try {
        // The detached thread holds its own shared pointer to the app, which keeps the app alive
        // while it runs. If no thread can be created the error is swallowed and the switch itself
        // still succeeds.
        std::thread([app = call.app] {
          pthread_setname_np(pthread_self(), "eslik-acilis");
          eslik_kopru::start_companion_if_paired(app);
        }).detach();
      } catch (const std::system_error&) {
      }
    }
  } else {
    // companion_plugin_on is already false here, so all three flags are set before stop_companion
    // runs.
    eslik_kopru::send_window_open = false;
    cep_kopya::phone_copy_stop = true;
    eslik_kopru::stop_companion();
    write_log_line(kLogInfo, "Corvak Go kapatıldı: eşlik hizmeti durdu");
  }
  if (call.app) call.app->emit("eslik", nlohmann::json{{"tur", "eklenti"}, {"acik", on}});
}

}  // namespace

// The setting is written first and the running program follows. A failed write returns early,
// leaving the live switches as they were.
app::CommandResult cmd_set_plugin_enabled(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  CORVAK_ARG(on, app::read_arg<bool>(call, "on"));
  auto written = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // Checked before the write, so an unknown id cannot create a settings key of its own.
    if (!plugin::is_reserved_plugin_id(id))
      return std::unexpected(error_key_message("error.plugin.unknown"));
    if (auto done = db::write_setting(db, switch_key(id), on ? "1" : "0"); !done)
      return std::unexpected(done.error().message);
    return nullptr;
  });
  if (!written) return written;
  plugin::apply_capability_switch(id, on);
  // apply_companion_switch locks the catalogue itself, so it is called after the write's access
  // has ended, not inside its body.
  if (id == "go") apply_companion_switch(call, on);
  return nullptr;
}

// Switches speech, visual and text as one. The savepoint keeps the three rows together: if
// "visual" fails after "speech" was written, both are undone and no live switch is touched.
app::CommandResult cmd_set_sense_enabled(const app::CommandCall& call) {
  CORVAK_ARG(on, app::read_arg<bool>(call, "on"));
  auto written = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    if (auto opened = db::open_savepoint(db); !opened)
      return std::unexpected(opened.error().message);
    for (std::string_view id : {"speech", "visual", "text"}) {
      if (auto done = db::write_setting(db, switch_key(id), on ? "1" : "0"); !done) {
        (void)db.exec(db::kSavepointUndo);
        return std::unexpected(done.error().message);
      }
    }
    // A failed release is undone as well, so the savepoint is not left open on the shared
    // connection.
    if (auto released = db.exec(db::kSavepointRelease); !released) {
      (void)db.exec(db::kSavepointUndo);
      return std::unexpected(released.error().message);
    }
    return nullptr;
  });
  if (!written) return written;
  for (std::string_view id : {"speech", "visual", "text"}) plugin::apply_capability_switch(id, on);
  // Switching off also asks the downloads to pause. Their names are not the plugin ids: "e5"
  // stands in this list where "text" stands above. Switching on resumes nothing here.
  if (!on) {
    for (std::string_view download : {"speech", "visual", "e5"})
      indirme::request_download_pause(download);
  }
  return nullptr;
}

// Collects what ready, switched-on built-in engines enable, then adds what the installed plugins
// enable.
app::CommandResult cmd_capabilities(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  // The off-list is taken in a block of its own, so the lock is released before builtin_engines
  // receives the whole state.
  std::vector<std::string> off;
  {
    auto db = (*state)->catalogue.lock();
    if (!db) return std::unexpected(db.error());
    for (auto id : kBuiltinIds)
      if (!makine::plugin_enabled(**db, id)) off.emplace_back(id);
  }
  auto engines = plugin::builtin_engines(**state);
  if (!engines) return std::unexpected(engines.error());
  std::vector<std::string> names;
  for (const auto& engine : *engines) {
    // Being ready is not enough: with "visual" in the off-list, a ready visual engine adds no
    // names.
    if (engine.ready && std::ranges::find(off, engine.id) == off.end())
      names.insert(names.end(), engine.enables.begin(), engine.enables.end());
  }
  {
    auto db = (*state)->catalogue.lock();
    if (!db) return std::unexpected(db.error());
    for (const auto& installed : plugin::list_installed_plugins()) {
      // Only a plugin with a komut or model options has its readiness evaluated; one with neither
      // skips that test.
      const bool needs_check = installed.tanim.komut.has_value() ||
                               !plugin::plugin_model_options(installed.tanim).empty();
      if (needs_check && !plugin::evaluate_plugin_readiness(**db, installed).runnable) continue;
      // Needs or scopes that do not parse drop the whole plugin, not just the bad entry.
      if (!plugin::parse_plugin_needs(installed.tanim.needs) ||
          !plugin::parse_plugin_scopes(installed.tanim.scopes))
        continue;
      names.insert(names.end(), installed.tanim.enables.begin(), installed.tanim.enables.end());
    }
  }
  // unique removes only neighbouring repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return nlohmann::ordered_json(names);
}

}  // namespace corvak::komut::eklenti
