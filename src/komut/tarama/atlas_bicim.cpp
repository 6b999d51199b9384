// The sheet format test: the page asks for the test picture once, shows it
// off screen and reports whether its web view could display it.
#include <system_error>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/on_blocking.h"
#include "atlas/format.h"
#include "db/settings.h"
#include "komut/tarama/tarama.h"
#include "surec/programs.h"

namespace corvak::komut::tarama {

app::CommandResult cmd_atlas_bicim_sinamasi(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  {
    auto held = (*state)->catalogue.lock();
    if (!held) return std::unexpected(held.error());
    // Done once: whatever the page answered then stands.
    if (db::read_setting(**held, atlas::kFormatSetting)) return nullptr;
  }
  const std::filesystem::path thumbs = (*state)->thumbs_dir;
  std::error_code ec;
  std::filesystem::create_directories(atlas::format_test_path(thumbs).parent_path(), ec);
  auto written = app::on_blocking<std::optional<std::string>>(
      call,
      [thumbs] { return atlas::write_format_test(resolve_helper_program("corvak-atlas"), thumbs); },
      "komut/tarama");
  if (!written) return std::unexpected(written.error());
  return *written ? nlohmann::ordered_json(**written) : nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_atlas_bicim_sonucu(const app::CommandCall& call) {
  CORVAK_ARG(destekli, app::read_arg<bool>(call, "destekli"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto held = (*state)->catalogue.lock();
  if (!held) return std::unexpected(held.error());
  if (auto stored = atlas::store_format_answer(**held, destekli); !stored)
    return std::unexpected(stored.error().message);
  return nullptr;
}

}  // namespace corvak::komut::tarama
