// The preview-copy commands: copies on demand, their cancel, the heavy-clip
// job and the repair of derived paths.
#include <array>

#include "app/app.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "komut/command_groups.h"
#include "komut/uretim/filmstrip.h"
#include "komut/uretim/on_demand.h"
#include "komut/uretim/path_repair.h"
#include "uretim/heavy_copies.h"

namespace corvak::komut {
namespace {

lib::CommandResult cmd_ensure_proxy(const lib::CommandCall& call) {
  CORVAK_ARG(id, lib::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(yenile, lib::read_optional_arg<bool>(call, "yenile"));
  auto path = komut::ensure_proxy(call, id, yenile.value_or(false));
  if (!path) return std::unexpected(std::move(path).error());
  return nlohmann::ordered_json(*path);
}

lib::CommandResult cmd_cancel_proxy(const lib::CommandCall& call) {
  CORVAK_ARG(id, lib::read_optional_arg<std::int64_t>(call, "id"));
  auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) return false;
  return nlohmann::ordered_json(komut::cancel_proxy(*state, id));
}

lib::CommandResult cmd_agir_kopyalari_hazirla(const lib::CommandCall& call) {
  if (auto started = uretim::start_heavy_copies(call.app); !started)
    return std::unexpected(std::string("failed to spawn thread"));
  return nullptr;
}

lib::CommandResult cmd_repair_thumbnails(const lib::CommandCall& call) {
  auto made = komut::repair_thumbnails(call);
  if (!made) return std::unexpected(std::move(made).error());
  return nlohmann::ordered_json(*made);
}

lib::CommandResult cmd_ensure_filmstrip(const lib::CommandCall& call) {
  CORVAK_ARG(id, lib::read_arg<std::int64_t>(call, "id"));
  auto path = komut::ensure_filmstrip(call, id);
  if (!path) return std::unexpected(std::move(path).error());
  return nlohmann::ordered_json(*path);
}

lib::CommandResult cmd_kopya_kare_hizi(const lib::CommandCall& call) {
  CORVAK_ARG(yol, lib::read_arg<std::string>(call, "yol"));
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(state.error());
  const std::filesystem::path folder = (*state)->thumbs_dir.parent_path() / "proxies";
  auto rate = lib::on_blocking<std::optional<double>>(
      call, [folder, yol] { return komut::copy_frame_rate(folder, yol); }, "kopya_kare_hizi");
  if (!rate) return std::unexpected(rate.error());
  if (!*rate) return nullptr;
  return nlohmann::ordered_json(**rate);
}

constexpr auto kUretim = std::to_array<BuiltCommand>({
    {"ensure_proxy", &cmd_ensure_proxy},
    {"cancel_proxy", &cmd_cancel_proxy},
    {"agir_kopyalari_hazirla", &cmd_agir_kopyalari_hazirla},
    {"repair_thumbnails", &cmd_repair_thumbnails},
    {"ensure_filmstrip", &cmd_ensure_filmstrip},
    {"kopya_kare_hizi", &cmd_kopya_kare_hizi},
});

}  // namespace

std::span<const BuiltCommand> uretim_commands() { return kUretim; }

}  // namespace corvak::komut
