// `klipte_ara` (search inside one clip) and `cancel_klipte_ara`.
#include <array>

#include "app/app.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "klipte_ara/klipte_ara.h"
#include "komut/command_groups.h"

namespace corvak::komut::klipte_ara {
namespace {

using Outcomes = std::vector<std::pair<std::string, corvak::klipte_ara::FieldMarks>>;

app::CommandResult cmd_klipte_ara(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(alan, app::read_optional_arg<std::string>(call, "alan"));
  CORVAK_ARG(sorgu, app::read_arg<std::string>(call, "sorgu"));
  // Optional, and passed on still optional; cmd_cancel_klipte_ara takes the same id and istek pair
  // to name the search it should stop.
  CORVAK_ARG(istek, app::read_optional_arg<std::uint64_t>(call, "istek"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  const corvak::klipte_ara::InClipArgs args{id, std::move(alan), std::move(sorgu), istek};
  // The search hands its work to this runner, which passes it to on_blocking under this command's
  // label and returns the outcomes. It holds the call by reference, so it is valid only while this
  // command runs.
  const corvak::klipte_ara::FieldRunner runner = [&call](const std::function<Outcomes()>& work) {
    return app::on_blocking<Outcomes>(call, work, "komut/klipte_ara");
  };
  return corvak::klipte_ara::klipte_ara(call.app.get(), **state, args, runner);
}

app::CommandResult cmd_cancel_klipte_ara(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(istek, app::read_optional_arg<std::uint64_t>(call, "istek"));
  // Needs neither the app state nor the catalogue, so a cancel does not have to wait for a lock
  // held by other commands.
  return nlohmann::ordered_json(corvak::klipte_ara::cancel_in_clip_search(id, istek));
}

constexpr auto kKlipteAra = std::to_array<BuiltCommand>({
    {"klipte_ara", &cmd_klipte_ara},
    {"cancel_klipte_ara", &cmd_cancel_klipte_ara},
});

}  // namespace

std::span<const BuiltCommand> klipte_ara_commands() { return kKlipteAra; }

}  // namespace corvak::komut::klipte_ara
