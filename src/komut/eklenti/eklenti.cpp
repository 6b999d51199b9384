/*
 * Binds the names of the plugin commands to their handlers in one constant table and gives that
 * table out as a span. The handlers themselves are declared in handlers.h, so a new command needs
 * a declaration there and a row here.
 */
#include <array>

#include "komut/command_groups.h"
#include "komut/eklenti/handlers.h"

namespace corvak::komut::eklenti {
namespace {

// The array length is deduced from the rows, so adding one needs no count to be changed.
constexpr auto kEklenti = std::to_array<BuiltCommand>({
    {"set_plugin_enabled", &cmd_set_plugin_enabled},
    {"set_sense_enabled", &cmd_set_sense_enabled},
    {"capabilities", &cmd_capabilities},
    {"plugin_catalog", &cmd_plugin_catalog},
    {"plugins_status", &cmd_plugins_status},
    {"plugin_cancel", &cmd_plugin_cancel},
    {"plugin_reveal_folder", &cmd_plugin_reveal_folder},
    {"plugin_models", &cmd_plugin_models},
    {"plugin_select_model", &cmd_plugin_select_model},
    {"plugin_remove_model", &cmd_plugin_remove_model},
    {"plugin_download_model", &cmd_plugin_download_model},
    {"pause_download", &cmd_pause_download},
    {"install_plugin_zip", &cmd_install_plugin_zip},
    {"update_plugin_zip", &cmd_update_plugin_zip},
    {"inspect_plugin_zip", &cmd_inspect_plugin_zip},
    {"uninstall_plugin", &cmd_uninstall_plugin},
    {"plugin_run", &cmd_plugin_run},
    {"plugin_apply", &cmd_plugin_apply},
    {"plugin_history", &cmd_plugin_history},
    {"plugin_undo", &cmd_plugin_undo},
});

}  // namespace

// The span points into static storage and stays valid for the whole program.
std::span<const BuiltCommand> eklenti_commands() { return kEklenti; }

}  // namespace corvak::komut::eklenti
