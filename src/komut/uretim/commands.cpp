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

namespace corvak::komut::uretim {
namespace {

app::CommandResult cmd_ensure_proxy(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(yenile, app::read_optional_arg<bool>(call, "yenile"));
  // A missing yenile counts as false. True asks for the recorded copy to be thrown away and made
  // again, which ensure_proxy does only when it has just seen the source on its volume.
  auto path = komut::uretim::ensure_proxy(call, id, yenile.value_or(false));
  if (!path) return std::unexpected(std::move(path).error());
  return nlohmann::ordered_json(*path);
}

app::CommandResult cmd_cancel_proxy(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_optional_arg<std::int64_t>(call, "id"));
  auto state = call.app ? call.app->try_state() : nullptr;
  // Without a state the answer is a plain false instead of an error. A missing id is passed on as
  // no value, so the cancel is then not tied to one clip.
  if (!state) return false;
  return nlohmann::ordered_json(komut::uretim::cancel_proxy(*state, id));
}

app::CommandResult cmd_agir_kopyalari_hazirla(const app::CommandCall& call) {
  // The answer tells only whether the job could be started; how the copies turn out is not part of
  // it.
  if (auto started = corvak::uretim::start_heavy_copies(call.app); !started)
    return std::unexpected(std::string("failed to spawn thread"));
  return nullptr;
}

app::CommandResult cmd_repair_thumbnails(const app::CommandCall& call) {
  auto made = komut::uretim::repair_thumbnails(call);
  if (!made) return std::unexpected(std::move(made).error());
  return nlohmann::ordered_json(*made);
}

app::CommandResult cmd_ensure_filmstrip(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  auto path = komut::uretim::ensure_filmstrip(call, id);
  if (!path) return std::unexpected(std::move(path).error());
  return nlohmann::ordered_json(*path);
}

app::CommandResult cmd_kopya_kare_hizi(const app::CommandCall& call) {
  CORVAK_ARG(yol, app::read_arg<std::string>(call, "yol"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  // The copies folder lies beside the thumbnails folder: with /x/thumbs as thumbs_dir, this gives
  // /x/proxies.
  const std::filesystem::path folder = (*state)->thumbs_dir.parent_path() / "proxies";
  // The probe runs an outside program, so it goes through on_blocking. The lambda holds its own
  // copies of both paths and borrows nothing from this frame.
  auto rate = app::on_blocking<std::optional<double>>(
      call, [folder, yol] { return komut::uretim::copy_frame_rate(folder, yol); },
      "kopya_kare_hizi");
  if (!rate) return std::unexpected(rate.error());
  // Null covers each case without a usable rate: a path outside the copies folder, something that
  // is not a regular file, or a probe that failed. Only a failure to run the work at all is an
  // error.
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

}  // namespace corvak::komut::uretim
