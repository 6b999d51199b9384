// The phone commands of the page: how many chosen phone files are already at
// an import target, and the picture of one phone file.
#include <array>

#include "app/app_state.h"
#include "app/command_args.h"
#include "db/sqlite.h"
#include "iceaktar/phone_offload.h"
#include "komut/command_groups.h"
#include "komut/hedef_arg.h"
#include "link/telefon.h"
#include "makine/gates.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "transfer/source_files.h"

namespace corvak::komut {
namespace {

// Both commands work only while the built-in link feature is on.
std::optional<std::string> link_feature_refusal(const app::CommandCall& call) {
  // The state is checked before the catalogue, and the catalogue lock is held only until this
  // function returns. The callers' slow work on phone files therefore starts after the lock is
  // released.
  auto state = app::call_state(call);
  if (!state) return state.error();
  auto db = (*state)->catalogue.lock();
  if (!db) return db.error();
  if (!makine::plugin_enabled(**db, "link")) return error_key_message("error.plugin.disabled");
  // No value means the command may go on; a value is the error text to answer with.
  return std::nullopt;
}

app::CommandResult cmd_telefon_hedefte(const app::CommandCall& call) {
  CORVAK_ARG(kokler, app::read_arg<nlohmann::json>(call, "kokler"));
  CORVAK_ARG(hedef, read_destination_arg(call, "hedef"));
  auto roots = transfer::read_transfer_roots(kokler);
  // The roots are parsed before the feature check, so a malformed kokler is reported as an
  // argument error even while the feature is off.
  if (!roots) return std::unexpected(app::invalid_args_text("kokler", call.name, roots.error()));
  if (auto refused = link_feature_refusal(call)) return std::unexpected(*refused);
  auto count = iceaktar::count_phone_files_at_target(*roots, hedef);
  if (!count) return std::unexpected(count.error());
  nlohmann::ordered_json answer;
  answer["toplam"] = count->toplam;
  answer["zaten"] = count->zaten;
  return nlohmann::json(answer);
}

app::CommandResult cmd_link_telefon_kare(const app::CommandCall& call) {
  CORVAK_ARG(yol, app::read_arg<std::string>(call, "yol"));
  if (auto refused = link_feature_refusal(call)) return std::unexpected(*refused);
  auto path = corvak::link::phone_thumbnail_for(yol, thumbs_dir() / "telefon");
  if (!path) return std::unexpected(path.error());
  // The result has two layers: the outer one is an error, the inner one may be empty. A file
  // without a picture is answered with null, not with an error.
  return *path ? nlohmann::json(**path) : nlohmann::json(nullptr);
}

constexpr auto kTelefon = std::to_array<BuiltCommand>({
    {"telefon_hedefte", &cmd_telefon_hedefte},
    {"link_telefon_kare", &cmd_link_telefon_kare},
});

}  // namespace

// The span points into a constant array of static storage, so it stays valid for the whole run.
std::span<const BuiltCommand> telefon_commands() { return kTelefon; }

}  // namespace corvak::komut
