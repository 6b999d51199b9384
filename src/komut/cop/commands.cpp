// The clean-up commands of the page: the dialog's preview, the ids handed to
// the move, and where the quit check finds the rejected and maybe clips.
#include <array>

#include "komut/cop/cleanup.h"
#include "komut/cop/commands.h"
#include "komut/cop/leftovers.h"
#include "komut/katalog/view_commands.h"
#include "lib/app_state.h"
#include "lib/command_args.h"

namespace corvak::lib {
namespace {

CommandResult cmd_cleanup_preview(const CommandCall& call) {
  auto preview = cop::cleanup_preview(catalogue_section(call));
  if (!preview) return std::unexpected(std::move(preview).error());
  return nlohmann::ordered_json(*preview);
}

CommandResult cmd_cleanup_candidate_ids(const CommandCall& call) {
  CORVAK_ARG(scopes, read_arg<std::vector<std::string>>(call, "scopes"));
  auto ids = cop::cleanup_candidate_ids(catalogue_section(call), scopes);
  if (!ids) return std::unexpected(std::move(ids).error());
  return nlohmann::ordered_json(*ids);
}

CommandResult cmd_rejects_trash_state(const CommandCall& call) {
  auto state = cop::rejects_trash_state(catalogue_section(call));
  if (!state) return std::unexpected(std::move(state).error());
  return nlohmann::ordered_json(*state);
}

using Texts = std::vector<std::string>;

CommandResult cmd_leftover_scan(const CommandCall& call) {
  CORVAK_ARG(source, read_arg<std::string>(call, "source"));
  CORVAK_ARG(exported, read_arg<Texts>(call, "exported"));
  return nlohmann::ordered_json(cop::leftover_scan(source, exported));
}

CommandResult cmd_leftover_emptied(const CommandCall& call) {
  CORVAK_ARG(dirs, read_arg<Texts>(call, "dirs"));
  return nlohmann::ordered_json(cop::leftover_emptied(dirs));
}

CommandResult cmd_leftover_trash(const CommandCall& call) {
  CORVAK_ARG(paths, read_arg<Texts>(call, "paths"));
  auto state = call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto done = cop::leftover_trash((*state)->mutation_running, paths);
  if (!done) return std::unexpected(std::move(done).error());
  return nlohmann::ordered_json(*done);
}

constexpr auto kCop = std::to_array<BuiltCommand>({
    {"cleanup_preview", &cmd_cleanup_preview},
    {"cleanup_candidate_ids", &cmd_cleanup_candidate_ids},
    {"rejects_trash_state", &cmd_rejects_trash_state},
    {"leftover_scan", &cmd_leftover_scan},
    {"leftover_emptied", &cmd_leftover_emptied},
    {"leftover_trash", &cmd_leftover_trash},
});

}  // namespace

std::span<const BuiltCommand> cop_commands() { return kCop; }

}  // namespace corvak::lib
