// The scene-sense commands of the page: which clips the user looks at, the
// state of the first-run model installation, and forgetting the analysis.
#include <array>

#include "db/catalogue_open.h"
#include "lib/app.h"
#include "lib/command_args.h"
#include "lib/command_groups.h"
#include "sense/puanlama.h"
#include "sense/temizle.h"
#include "sense/tohum.h"

namespace corvak::lib {
namespace {

CommandResult cmd_sense_oncelik(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<std::vector<std::int64_t>>(call, "file_ids"));
  sense::set_viewing_priority(ids);
  return nullptr;
}

CommandResult cmd_sense_tohum_durumu(const CommandCall&) {
  if (auto failed = sense::last_seeding_error()) return std::unexpected(std::move(*failed));
  return sense::seeding_running();
}

CommandResult cmd_sense_temizle(const CommandCall& call) {
  auto state = call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto deleted = sense::clear_sense_results(**state);
  if (!deleted) return std::unexpected(std::move(deleted).error());
  return *deleted;
}

// Reads only, on its own connection, so it never waits on the app's lock.
CommandResult cmd_sense_onerileri(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<std::vector<std::int64_t>>(call, "file_ids"));
  CORVAK_ARG(dil, read_optional_arg<std::string>(call, "dil"));
  auto db = db::open_catalogue_connection();
  if (!db) return std::unexpected(std::move(db).error());
  return nlohmann::ordered_json(sense::suggest_folder_names(*db, std::move(ids), dil.value_or("tr")));
}

constexpr auto kSense = std::to_array<BuiltCommand>({
    {"sense_oncelik", &cmd_sense_oncelik},
    {"sense_onerileri", &cmd_sense_onerileri},
    {"sense_temizle", &cmd_sense_temizle},
    {"sense_tohum_durumu", &cmd_sense_tohum_durumu},
});

}  // namespace

std::span<const BuiltCommand> sense_commands() { return kSense; }

}  // namespace corvak::lib
