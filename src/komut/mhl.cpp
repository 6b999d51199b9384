// Hash-list verification and repair.
#include "komut/command_groups.h"

#include <array>
#include <string>
#include <vector>

#include "app/command_args.h"
#include "mhl/dogrulama.h"
#include "mhl/onarim.h"

namespace corvak::komut {
namespace {

app::CommandResult cmd_mhl_dogrula(const app::CommandCall& call) {
  CORVAK_ARG(yol, app::read_arg<std::string>(call, "yol"));
  // The path is read for its type and put into a fresh object, so other keys of the call never
  // reach the verification.
  auto result = mhl::mhl_dogrula({{"yol", yol}});
  if (!result) return std::unexpected(std::move(result).error());
  return *result;
}

app::CommandResult cmd_mhl_dogrula_durdur(const app::CommandCall&) {
  // The stop request takes nothing from the call. The called function expects a JSON object, so it
  // gets an empty one.
  return mhl::mhl_dogrula_durdur(nlohmann::json::object());
}

app::CommandResult cmd_mhl_onar(const app::CommandCall& call) {
  CORVAK_ARG(yol, app::read_arg<std::string>(call, "yol"));
  CORVAK_ARG(dosyalar, app::read_arg<std::vector<std::string>>(call, "dosyalar"));
  // Both arguments must have been read before this point; a wrong type in either ends the command
  // before any repair starts.
  auto result = mhl::mhl_onar({{"yol", yol}, {"dosyalar", dosyalar}});
  if (!result) return std::unexpected(std::move(result).error());
  return *result;
}

constexpr auto kCommands = std::to_array<BuiltCommand>({
    // Both may wait in the transfer queue for as long as a transfer runs.
    {"mhl_dogrula", &cmd_mhl_dogrula, true},
    {"mhl_dogrula_durdur", &cmd_mhl_dogrula_durdur},
    {"mhl_onar", &cmd_mhl_onar, true},
});

}  // namespace

std::span<const BuiltCommand> mhl_commands() { return kCommands; }

}  // namespace corvak::komut
