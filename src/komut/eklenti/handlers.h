#pragma once
// The plugin commands, one file per group (switches, catalogue and status,
// models and downloads, packages); eklenti.cpp lists them for the dispatcher.
#include "app/command_call.h"

namespace corvak::komut::eklenti {

// anahtarlar.cpp: the built-in plugins' switches and the capability list.
app::CommandResult cmd_set_plugin_enabled(const app::CommandCall& call);
app::CommandResult cmd_set_sense_enabled(const app::CommandCall& call);
app::CommandResult cmd_capabilities(const app::CommandCall& call);

// katalog.cpp: the plugins panel's list, engine status, stop and reveal.
app::CommandResult cmd_plugin_catalog(const app::CommandCall& call);
app::CommandResult cmd_plugins_status(const app::CommandCall& call);
app::CommandResult cmd_plugin_cancel(const app::CommandCall& call);
app::CommandResult cmd_plugin_reveal_folder(const app::CommandCall& call);

// modeller.cpp: plugin models, choosing, removing, downloading, pausing.
app::CommandResult cmd_plugin_models(const app::CommandCall& call);
app::CommandResult cmd_plugin_select_model(const app::CommandCall& call);
app::CommandResult cmd_plugin_remove_model(const app::CommandCall& call);
app::CommandResult cmd_plugin_download_model(const app::CommandCall& call);
app::CommandResult cmd_pause_download(const app::CommandCall& call);

// paketler.cpp: ZIP packages (closed) and uninstalling a plugin folder.
app::CommandResult cmd_install_plugin_zip(const app::CommandCall& call);
app::CommandResult cmd_update_plugin_zip(const app::CommandCall& call);
app::CommandResult cmd_inspect_plugin_zip(const app::CommandCall& call);
app::CommandResult cmd_uninstall_plugin(const app::CommandCall& call);

// calismalar.cpp: running a plugin, applying its proposals, history and undo.
app::CommandResult cmd_plugin_run(const app::CommandCall& call);
app::CommandResult cmd_plugin_apply(const app::CommandCall& call);
app::CommandResult cmd_plugin_history(const app::CommandCall& call);
app::CommandResult cmd_plugin_undo(const app::CommandCall& call);

}  // namespace corvak::komut::eklenti
