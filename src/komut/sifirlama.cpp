// The factory reset and clearing the library: both back the catalogue up
// first and replace what the application holds while no writer runs.
#include "app/command_args.h"
#include "app/restart.h"
#include "isler/clear_library.h"
#include "isler/factory_reset.h"
#include "komut/command_groups.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::komut {
namespace {

app::CommandResult cmd_fabrika_ayarlarina_don(const app::CommandCall& call) {
  CORVAK_TRY(isler::fabrika_ayarlarina_don(*call.app));
  write_log_line(kLogInfo, "fabrika ayarlarına dönüldü, uygulama yeniden başlıyor");
  app::restart_app(*call.app);
  // No answer: the application leaves through its exit path and starts again.
  return nullptr;
}

app::CommandResult cmd_clear_library(const app::CommandCall& call) {
  auto cleared = isler::clear_library(*call.app);
  if (!cleared) return std::unexpected(std::move(cleared).error());
  if (!*cleared) return nullptr;
  return nlohmann::json(**cleared);
}

constexpr auto kSifirlama = std::to_array<BuiltCommand>({
    {"fabrika_ayarlarina_don", &cmd_fabrika_ayarlarina_don},
    {"clear_library", &cmd_clear_library},
});

}  // namespace

std::span<const BuiltCommand> sifirlama_commands() { return kSifirlama; }

}  // namespace corvak::komut
