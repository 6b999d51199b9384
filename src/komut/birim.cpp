// The import screen's volume commands: the list of sources and ejecting a
// volume.
#include <array>

#include "app/app_state.h"
#include "app/command_args.h"
#include "iceaktar/volume_eject.h"
#include "iceaktar/volume_list.h"
#include "komut/command_groups.h"

namespace corvak::komut {
namespace {

app::CommandResult cmd_mounted_volumes(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  // Any failure to list the volumes is passed on with its text unchanged.
  auto rows = iceaktar::collect_volume_rows(**state);
  if (!rows) return std::unexpected(rows.error());
  // Starting from an explicit array makes a list with no rows answer [], where a default json
  // value would answer null. Rows keep the order they were collected in.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : *rows) out.push_back(iceaktar::volume_row_json(row));
  return out;
}

app::CommandResult cmd_eject_volume(const app::CommandCall& call) {
  CORVAK_ARG(path, app::read_arg<std::string>(call, "path"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto name = iceaktar::eject_volume(**state, path);
  if (!name) return std::unexpected(name.error());
  // The page gets the string eject_volume gave back for the path, not the path it sent.
  return nlohmann::ordered_json(*name);
}

// Neither entry sets own_thread, so both keep its default of false.
constexpr auto kBirim = std::to_array<BuiltCommand>({
    {"mounted_volumes", &cmd_mounted_volumes},
    {"eject_volume", &cmd_eject_volume},
});

}  // namespace

std::span<const BuiltCommand> birim_commands() { return kBirim; }

}  // namespace corvak::komut
