// The companion link's page command: the QR code of the phone application's
// address. It needs no running service.
#include <array>

#include "eslik/src/qr.h"
#include "komut/command_groups.h"

namespace corvak::komut {
namespace {

app::CommandResult cmd_iphone_karekod(const app::CommandCall&) {
  auto answer = eslik::companion_qr_answer();
  if (!answer) return std::unexpected(answer.error());
  return std::move(*answer);
}

constexpr auto kEslik = std::to_array<BuiltCommand>({
    {"iphone_karekod", &cmd_iphone_karekod},
});

}  // namespace

std::span<const BuiltCommand> eslik_commands() { return kEslik; }

}  // namespace corvak::komut
