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
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "uretim/lut_files.h"

namespace corvak::komut {
namespace {

using LutAnswer = std::expected<nlohmann::ordered_json, std::string>;

// The one shape in which both importing and reading back answer a LUT, so the page can treat the
// two alike.
nlohmann::ordered_json lut_json(const corvak::uretim::LutDosyasi& lut) {
  nlohmann::ordered_json out;
  out["yol"] = lut.yol;
  out["metin"] = lut.metin;
  return out;
}

// Two layers can fail: the outer error means the blocking call gave no answer, the inner one comes
// from the work itself. Both become the command's plain error, and only then is the value taken
// out.
app::CommandResult flatten(std::expected<LutAnswer, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  if (!*result) return std::unexpected(std::move(*result).error());
  return std::move(**result);
}

app::CommandResult cmd_lut_ice_al(const app::CommandCall& call) {
  CORVAK_ARG(kaynak, app::read_arg<std::string>(call, "kaynak"));
  return flatten(app::on_blocking<LutAnswer>(
      call,
      [kaynak]() -> LutAnswer {
        // The chosen file may lie on a card that stopped answering; the copy
        // is written only once its text came back.
        auto text =
            call_on_volume(kaynak, [kaynak] { return corvak::uretim::read_lut_source(kaynak); });
        // Must come before text.value is used: an unanswered call has no value to look into.
        if (!text.answered()) return std::unexpected(volume_not_answering_error(text.volume));
        if (!*text.value) return std::unexpected(std::move(*text.value).error());
        // Stores the text already read and does not open the source again, so a card that drops
        // out now cannot leave half a copy. The new copy is not selected by this command.
        auto copy =
            corvak::uretim::store_lut_copy(kaynak, **text.value, corvak::uretim::lut_folder());
        if (!copy) return std::unexpected(std::move(copy).error());
        return lut_json(*copy);
      },
      "komut/lut.cpp"));
}

app::CommandResult cmd_lut_sec(const app::CommandCall& call) {
  CORVAK_ARG(yol, app::read_optional_arg<std::string>(call, "yol"));
  const auto folder = corvak::uretim::lut_folder();
  std::optional<std::string> name;
  if (yol) {
    // Only a path that resolves to a stored copy in the folder is accepted, and its name, not the
    // path, goes into the setting. This happens before the write, so a refused path leaves the
    // earlier choice.
    name = corvak::uretim::stored_name_of(*yol, folder);
    if (!name) return std::unexpected(std::string("lut: veri klasöründe değil"));
  }
  auto stored = app::with_catalogue(call, [&name](db::Connection& db) -> app::CommandResult {
    // An empty name means that no LUT is wanted and removes the row; cmd_lut_oku then passes on an
    // empty optional.
    auto done = name ? db::write_setting(db, corvak::uretim::kLutSettingKey, *name)
                     : db::delete_setting(db, corvak::uretim::kLutSettingKey);
    if (!done) return std::unexpected(done.error().message);
    return nullptr;
  });
  // The folder is pruned only after the setting was stored. In the other order a failed write
  // could leave the setting naming a file that is already gone.
  if (!stored) return stored;
  return flatten(app::on_blocking<LutAnswer>(
      call,
      [folder, name]() -> LutAnswer {
        // Gets the name now selected, or none, to prune by. It reports nothing back, so the
        // command succeeds once the setting is stored.
        corvak::uretim::prune_lut_folder(folder, name);
        return nullptr;
      },
      "komut/lut.cpp"));
}

app::CommandResult cmd_lut_oku(const app::CommandCall& call) {
  std::optional<std::string> stored;
  auto read = app::with_catalogue(call, [&stored](db::Connection& db) -> app::CommandResult {
    auto value = db::load_setting(db, corvak::uretim::kLutSettingKey);
    if (!value) return std::unexpected(value.error().message);
    stored = std::move(*value);
    return nullptr;
  });
  if (!read) return read;
  // The name was moved out of the catalogue call and is captured by value, so the file is read
  // without the lock.
  return flatten(app::on_blocking<LutAnswer>(
      call,
      [stored]() -> LutAnswer {
        auto lut = corvak::uretim::read_selected_lut(stored, corvak::uretim::lut_folder());
        if (!lut) return std::unexpected(std::move(lut).error());
        // No LUT to give is a null answer and not an error.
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
