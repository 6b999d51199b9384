// The LUT commands: importing a .cube file as the private copy, selecting it
// (or none) and reading the selected one back at start-up. Each does its
// file work on the blocking pool; the catalogue lock is held only around the
// one settings statement.
#include <array>

#include "app/app.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "db/settings.h"
#include "komut/command_groups.h"
#include "uretim/lut_files.h"

namespace corvak::komut {
namespace {

using LutAnswer = std::expected<nlohmann::ordered_json, std::string>;

nlohmann::ordered_json lut_json(const uretim::LutDosyasi& lut) {
  nlohmann::ordered_json out;
  out["yol"] = lut.yol;
  out["metin"] = lut.metin;
  return out;
}

lib::CommandResult flatten(std::expected<LutAnswer, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  if (!*result) return std::unexpected(std::move(*result).error());
  return std::move(**result);
}

lib::CommandResult cmd_lut_ice_al(const lib::CommandCall& call) {
  CORVAK_ARG(kaynak, lib::read_arg<std::string>(call, "kaynak"));
  return flatten(lib::on_blocking<LutAnswer>(
      call,
      [kaynak]() -> LutAnswer {
        auto copy = uretim::import_lut(kaynak, uretim::lut_folder());
        if (!copy) return std::unexpected(std::move(copy).error());
        return lut_json(*copy);
      },
      "komut/lut.cpp"));
}

lib::CommandResult cmd_lut_sec(const lib::CommandCall& call) {
  CORVAK_ARG(yol, lib::read_optional_arg<std::string>(call, "yol"));
  const auto folder = uretim::lut_folder();
  std::optional<std::string> name;
  if (yol) {
    name = uretim::stored_name_of(*yol, folder);
    if (!name) return std::unexpected(std::string("lut: veri klasöründe değil"));
  }
  auto stored = lib::with_catalogue(call, [&name](db::Connection& db) -> lib::CommandResult {
    auto done = name ? db::write_setting(db, uretim::kLutSettingKey, *name)
                     : db::delete_setting(db, uretim::kLutSettingKey);
    if (!done) return std::unexpected(done.error().message);
    return nullptr;
  });
  if (!stored) return stored;
  return flatten(lib::on_blocking<LutAnswer>(
      call,
      [folder, name]() -> LutAnswer {
        uretim::prune_lut_folder(folder, name);
        return nullptr;
      },
      "komut/lut.cpp"));
}

lib::CommandResult cmd_lut_oku(const lib::CommandCall& call) {
  std::optional<std::string> stored;
  auto read = lib::with_catalogue(call, [&stored](db::Connection& db) -> lib::CommandResult {
    auto value = db::load_setting(db, uretim::kLutSettingKey);
    if (!value) return std::unexpected(value.error().message);
    stored = std::move(*value);
    return nullptr;
  });
  if (!read) return read;
  return flatten(lib::on_blocking<LutAnswer>(
      call,
      [stored]() -> LutAnswer {
        auto lut = uretim::read_selected_lut(stored, uretim::lut_folder());
        if (!lut) return std::unexpected(std::move(lut).error());
        if (!*lut) return nullptr;
        return lut_json(**lut);
      },
      "komut/lut.cpp"));
}

constexpr auto kLut = std::to_array<BuiltCommand>({
    {"lut_ice_al", &cmd_lut_ice_al},
    {"lut_oku", &cmd_lut_oku},
    {"lut_sec", &cmd_lut_sec},
});

}  // namespace

std::span<const BuiltCommand> lut_commands() { return kLut; }

}  // namespace corvak::komut
