// The player's sound-trace commands: the stored trace of a clip, and a trace
// built at once for one clip.
#include <array>

#include "lib/app.h"
#include "lib/command_args.h"
#include "lib/command_groups.h"
#include "ses_olcumu/trace_request.h"

namespace corvak::lib {
namespace {

CommandResult cmd_ses_izi(const CommandCall& call) {
  CORVAK_ARG(id, read_arg<std::int64_t>(call, "id"));
  return with_catalogue(call, [id](db::Connection& db) -> CommandResult {
    auto trace = ses_olcumu::read_sound_trace(db, id);
    if (!trace) return std::unexpected(trace.error().message);
    if (!*trace) return nullptr;
    return std::move(**trace);
  });
}

CommandResult cmd_ses_izi_iste(const CommandCall& call) {
  CORVAK_ARG(id, read_arg<std::int64_t>(call, "id"));
  return nlohmann::ordered_json(ses_olcumu::request_sound_trace(call.app, id));
}

constexpr auto kSesIzi = std::to_array<BuiltCommand>({
    {"ses_izi", &cmd_ses_izi},
    {"ses_izi_iste", &cmd_ses_izi_iste},
});

}  // namespace

std::span<const BuiltCommand> ses_izi_commands() { return kSesIzi; }

}  // namespace corvak::lib
