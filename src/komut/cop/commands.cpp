// The clean-up commands of the page: the dialog's preview, the ids handed to
// the move, and where the quit check finds the rejected and maybe clips.
#include <array>

#include "komut/cop/cleanup.h"
#include "komut/cop/commands.h"
#include "lib/app_state.h"
#include "lib/command_args.h"

namespace corvak::lib {
namespace {

// The catalogue lock for the queries only.
cop::WithCatalogue locked(const CommandCall& call) {
  return [&call](const std::function<std::expected<void, std::string>(db::Connection&)>& work)
             -> std::expected<void, std::string> {
    auto done = with_catalogue(call, [&](db::Connection& db) -> CommandResult {
      auto ran = work(db);
      if (!ran) return std::unexpected(std::move(ran).error());
      return nullptr;
    });
    if (!done) return std::unexpected(std::move(done).error());
    return {};
  };
}

CommandResult cmd_cleanup_preview(const CommandCall& call) {
  auto preview = cop::cleanup_preview(locked(call));
  if (!preview) return std::unexpected(std::move(preview).error());
  return nlohmann::ordered_json(*preview);
}

CommandResult cmd_cleanup_candidate_ids(const CommandCall& call) {
  CORVAK_ARG(scopes, read_arg<std::vector<std::string>>(call, "scopes"));
  auto ids = cop::cleanup_candidate_ids(locked(call), scopes);
  if (!ids) return std::unexpected(std::move(ids).error());
  return nlohmann::ordered_json(*ids);
}

CommandResult cmd_rejects_trash_state(const CommandCall& call) {
  auto state = cop::rejects_trash_state(locked(call));
  if (!state) return std::unexpected(std::move(state).error());
  return nlohmann::ordered_json(*state);
}

constexpr auto kCop = std::to_array<BuiltCommand>({
    {"cleanup_preview", &cmd_cleanup_preview},
    {"cleanup_candidate_ids", &cmd_cleanup_candidate_ids},
    {"rejects_trash_state", &cmd_rejects_trash_state},
});

}  // namespace

std::span<const BuiltCommand> cop_commands() { return kCop; }

}  // namespace corvak::lib
