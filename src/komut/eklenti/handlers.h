#pragma once
// The plugin commands, one file per group (switches, catalogue and status,
// models and downloads, packages); eklenti.cpp lists them for the dispatcher.
#include "app/command_call.h"

namespace corvak::lib {

// anahtarlar.cpp: the built-in plugins' switches and the capability list.
CommandResult cmd_set_plugin_enabled(const CommandCall& call);
CommandResult cmd_set_sense_enabled(const CommandCall& call);
CommandResult cmd_capabilities(const CommandCall& call);

// katalog.cpp: the plugins panel's list, engine status, stop and reveal.
CommandResult cmd_plugin_catalog(const CommandCall& call);
CommandResult cmd_plugins_status(const CommandCall& call);
CommandResult cmd_plugin_cancel(const CommandCall& call);
CommandResult cmd_plugin_reveal_folder(const CommandCall& call);

// modeller.cpp: plugin models, choosing, removing, downloading, pausing.
CommandResult cmd_plugin_models(const CommandCall& call);
CommandResult cmd_plugin_select_model(const CommandCall& call);
CommandResult cmd_plugin_remove_model(const CommandCall& call);
CommandResult cmd_plugin_download_model(const CommandCall& call);
CommandResult cmd_pause_download(const CommandCall& call);

// paketler.cpp: ZIP packages (closed) and uninstalling a plugin folder.
CommandResult cmd_install_plugin_zip(const CommandCall& call);
CommandResult cmd_update_plugin_zip(const CommandCall& call);
CommandResult cmd_inspect_plugin_zip(const CommandCall& call);
CommandResult cmd_uninstall_plugin(const CommandCall& call);

// calismalar.cpp: running a plugin, applying its proposals, history and undo.
CommandResult cmd_plugin_run(const CommandCall& call);
CommandResult cmd_plugin_apply(const CommandCall& call);
CommandResult cmd_plugin_history(const CommandCall& call);
CommandResult cmd_plugin_undo(const CommandCall& call);

}  // namespace corvak::lib
