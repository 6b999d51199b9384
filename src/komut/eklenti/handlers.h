#pragma once
// The plugin commands, one file per group (switches, catalogue and status,
// models and downloads, packages); eklenti.cpp lists them for the dispatcher.
#include "app/command_call.h"

namespace corvak::komut {

// anahtarlar.cpp: the built-in plugins' switches and the capability list.
lib::CommandResult cmd_set_plugin_enabled(const lib::CommandCall& call);
lib::CommandResult cmd_set_sense_enabled(const lib::CommandCall& call);
lib::CommandResult cmd_capabilities(const lib::CommandCall& call);

// katalog.cpp: the plugins panel's list, engine status, stop and reveal.
lib::CommandResult cmd_plugin_catalog(const lib::CommandCall& call);
lib::CommandResult cmd_plugins_status(const lib::CommandCall& call);
lib::CommandResult cmd_plugin_cancel(const lib::CommandCall& call);
lib::CommandResult cmd_plugin_reveal_folder(const lib::CommandCall& call);

// modeller.cpp: plugin models, choosing, removing, downloading, pausing.
lib::CommandResult cmd_plugin_models(const lib::CommandCall& call);
lib::CommandResult cmd_plugin_select_model(const lib::CommandCall& call);
lib::CommandResult cmd_plugin_remove_model(const lib::CommandCall& call);
lib::CommandResult cmd_plugin_download_model(const lib::CommandCall& call);
lib::CommandResult cmd_pause_download(const lib::CommandCall& call);

// paketler.cpp: ZIP packages (closed) and uninstalling a plugin folder.
lib::CommandResult cmd_install_plugin_zip(const lib::CommandCall& call);
lib::CommandResult cmd_update_plugin_zip(const lib::CommandCall& call);
lib::CommandResult cmd_inspect_plugin_zip(const lib::CommandCall& call);
lib::CommandResult cmd_uninstall_plugin(const lib::CommandCall& call);

// calismalar.cpp: running a plugin, applying its proposals, history and undo.
lib::CommandResult cmd_plugin_run(const lib::CommandCall& call);
lib::CommandResult cmd_plugin_apply(const lib::CommandCall& call);
lib::CommandResult cmd_plugin_history(const lib::CommandCall& call);
lib::CommandResult cmd_plugin_undo(const lib::CommandCall& call);

}  // namespace corvak::komut
