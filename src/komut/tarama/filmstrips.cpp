// The page tells the filmstrip worker which cards it shows.
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "komut/tarama/tarama.h"

namespace corvak::komut::tarama {

app::CommandResult cmd_prioritize_filmstrips(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  // A broken list lock leaves the list as it was; the page needs no answer.
  if (auto held = (*state)->filmstrip_priority.lock()) **held = std::move(ids);
  return nullptr;
}

}  // namespace corvak::komut::tarama
