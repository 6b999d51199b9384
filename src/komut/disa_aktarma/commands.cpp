// The export screen's planning commands: the preview, the saved profiles and
// the scopes. Arguments are read here; the work is in the modules beside.
#include <array>

#include "komut/disa_aktarma/onizleme.h"
#include "komut/disa_aktarma/profiles.h"
#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/command_groups.h"
#include "platform/path_queries.h"

namespace corvak::lib {
namespace {

namespace da = disa_aktarma;
using ojson = nlohmann::ordered_json;

std::expected<da::Rules, std::string> rules_arg(const CommandCall& call) {
  CORVAK_ARG(value, read_arg<nlohmann::json>(call, "rules"));
  auto rules = da::read_export_rules(value);
  if (!rules) return std::unexpected(invalid_args_text("rules", call.name, rules.error()));
  return rules;
}

CommandResult cmd_export_preview(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(rules, rules_arg(call));
  CORVAK_ARG(dest, read_optional_arg<std::string>(call, "dest"));
  auto state = call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto plan = da::export_preview_task(**state, ids, rules, dest);
  if (!plan) return std::unexpected(std::move(plan).error());
  return da::plan_answer_json(*plan);
}

CommandResult cmd_list_profiles(const CommandCall& call) {
  return with_catalogue(call, [](db::Connection& db) -> CommandResult {
    auto list = da::list_profiles(db);
    if (!list) return std::unexpected(list.error().message);
    return std::move(*list);
  });
}

CommandResult cmd_save_profile(const CommandCall& call) {
  CORVAK_ARG(name, read_arg<std::string>(call, "name"));
  CORVAK_ARG(rules, rules_arg(call));
  return with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto saved = da::save_profile(db, name, rules, static_cast<std::int64_t>(unix_time_secs()));
    if (!saved) return std::unexpected(saved.error().message);
    return nullptr;
  });
}

CommandResult cmd_delete_profile(const CommandCall& call) {
  CORVAK_ARG(id, read_arg<std::int64_t>(call, "id"));
  return with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto done = da::delete_profile(db, id);
    if (!done) return std::unexpected(done.error().message);
    return nullptr;
  });
}

CommandResult cmd_export_scope_counts(const CommandCall& call) {
  return with_catalogue(call, [](db::Connection& db) -> CommandResult {
    auto counts = da::export_scope_counts(db);
    if (!counts) return std::unexpected(counts.error().message);
    ojson out = ojson::array();
    for (const auto& [name, count] : *counts) out.push_back(ojson::array({name, count}));
    return out;
  });
}

CommandResult cmd_all_export_ids(const CommandCall& call) {
  CORVAK_ARG(kapsam, read_optional_arg<std::vector<std::string>>(call, "kapsam"));
  const std::vector<std::string> scopes = kapsam.value_or(std::vector<std::string>{"folders"});
  return with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto ids = da::all_export_ids(db, scopes);
    if (!ids) return std::unexpected(ids.error().message);
    return ojson(*ids);
  });
}

constexpr auto kDisaAktarma = std::to_array<BuiltCommand>({
    {"export_preview", &cmd_export_preview},
    {"list_profiles", &cmd_list_profiles},
    {"save_profile", &cmd_save_profile},
    {"delete_profile", &cmd_delete_profile},
    {"export_scope_counts", &cmd_export_scope_counts},
    {"all_export_ids", &cmd_all_export_ids},
});

}  // namespace

std::span<const BuiltCommand> disa_aktarma_commands() { return kDisaAktarma; }

}  // namespace corvak::lib
