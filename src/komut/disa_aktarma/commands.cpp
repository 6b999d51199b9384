// The export screen's planning commands: the preview, the saved profiles and
// the scopes. Arguments are read here; the work is in the modules beside.
#include <array>

#include "app/app_state.h"
#include "app/command_args.h"
#include "disa_aktarma/delivery_record.h"
#include "disa_aktarma/is_sonu.h"
#include "disa_aktarma/onizleme.h"
#include "disa_aktarma/preflight.h"
#include "disa_aktarma/profiles.h"
#include "disa_aktarma/uygula.h"
#include "komut/command_groups.h"
#include "komut/hedef_arg.h"
#include "platform/path_queries.h"

namespace corvak::komut::disa_aktarma {
namespace {

namespace da = corvak::disa_aktarma;
using ojson = nlohmann::ordered_json;

// Shared by preview, save, apply and preflight. The raw json goes through read_export_rules, and a
// refusal is reworded as an argument error that carries the name of the calling command, so
// callers need no rule checks of their own.
std::expected<da::Rules, std::string> rules_arg(const app::CommandCall& call) {
  CORVAK_ARG(value, app::read_arg<nlohmann::json>(call, "rules"));
  auto rules = da::read_export_rules(value);
  if (!rules) return std::unexpected(app::invalid_args_text("rules", call.name, rules.error()));
  return rules;
}

// The destination is optional here, unlike in cmd_export_apply and cmd_export_preflight, so a plan
// can be asked for before one is chosen. The task gets the shared state itself; no catalogue
// access is opened at this level.
app::CommandResult cmd_export_preview(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(rules, rules_arg(call));
  CORVAK_ARG(dest, read_optional_destination_arg(call, "dest"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto plan = da::export_preview_task(*state, ids, rules, dest);
  if (!plan) return std::unexpected(std::move(plan).error());
  return da::plan_answer_json(*plan);
}

app::CommandResult cmd_list_profiles(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto list = da::list_profiles(db);
    // Database errors are objects; only their message crosses to the page.
    if (!list) return std::unexpected(list.error().message);
    return std::move(*list);
  });
}

// The rules are parsed before the catalogue is opened, so malformed ones end the call with nothing
// written. What is handed on is the parsed Rules, not the json the page sent.
app::CommandResult cmd_save_profile(const app::CommandCall& call) {
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  CORVAK_ARG(rules, rules_arg(call));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto saved = da::save_profile(db, name, rules, static_cast<std::int64_t>(unix_time_secs()));
    if (!saved) return std::unexpected(saved.error().message);
    // Becomes a json null: the command succeeded and has no value to give.
    return nullptr;
  });
}

app::CommandResult cmd_delete_profile(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto done = da::delete_profile(db, id);
    if (!done) return std::unexpected(done.error().message);
    return nullptr;
  });
}

// Answers a list of pairs rather than an object, which keeps the order of export_scope_counts. A
// name "folders" with count 12 becomes ["folders", 12].
app::CommandResult cmd_export_scope_counts(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto counts = da::export_scope_counts(db);
    if (!counts) return std::unexpected(counts.error().message);
    ojson out = ojson::array();
    for (const auto& [name, count] : *counts) out.push_back(ojson::array({name, count}));
    return out;
  });
}

app::CommandResult cmd_all_export_ids(const app::CommandCall& call) {
  CORVAK_ARG(kapsam, app::read_optional_arg<std::vector<std::string>>(call, "kapsam"));
  // Only an absent kapsam falls back to "folders". A list that is given but empty stays empty and
  // reaches all_export_ids that way.
  const std::vector<std::string> scopes = kapsam.value_or(std::vector<std::string>{"folders"});
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto ids = da::all_export_ids(db, scopes);
    if (!ids) return std::unexpected(ids.error().message);
    return ojson(*ids);
  });
}

// Gathers the whole job into one ExportJobInput and hands it over by move. Every argument is read
// and checked before start_export_apply, so a bad one ends the call with no job begun.
app::CommandResult cmd_export_apply(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(rules, rules_arg(call));
  CORVAK_ARG(dest, read_destination_arg(call, "dest"));
  CORVAK_ARG(dest2, read_optional_destination_arg(call, "dest2"));
  CORVAK_ARG(profile, app::read_arg<std::string>(call, "profile"));
  CORVAK_ARG(baglam, app::read_optional_arg<nlohmann::json>(call, "baglam"));
  CORVAK_ARG(approval_value, app::read_optional_arg<nlohmann::json>(call, "kaynakOnayi"));
  // Filled by position, so the order here must follow the fields of ExportJobInput; a field added
  // in the middle shifts the rest. baglam and kaynak_onayi are set afterwards, by name, when the
  // call carries them.
  da::ExportJobInput input{
      ids,          std::move(rules), std::move(dest), std::move(dest2), std::move(profile),
      std::nullopt, std::nullopt};
  // An explicit json null counts as absent, so the job never holds a baglam that is present but
  // null.
  if (baglam && !baglam->is_null()) input.baglam = std::move(*baglam);
  if (approval_value) {
    // An approval that is present but unreadable refuses the whole call; the job is not started as
    // if none had been given.
    auto approval = transfer::read_source_approval(*approval_value);
    if (!approval)
      return std::unexpected(app::invalid_args_text("kaynakOnayi", call.name, approval.error()));
    input.kaynak_onayi = *approval;
  }
  return da::start_export_apply(call.app.get(), std::move(input));
}

// Takes the ids, rules and both destinations as cmd_export_apply does, but the profile may be
// missing and is passed on as an empty optional. The result of export_preflight is returned as it
// comes.
app::CommandResult cmd_export_preflight(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(rules, rules_arg(call));
  CORVAK_ARG(dest, read_destination_arg(call, "dest"));
  CORVAK_ARG(dest2, read_optional_destination_arg(call, "dest2"));
  CORVAK_ARG(profile, app::read_optional_arg<std::string>(call, "profile"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  return da::export_preflight(*state, ids, rules, dest, dest2, profile);
}

// Needs neither arguments nor the catalogue: the receipts are read from the ledger folder, so the
// call parameter stays unnamed. With no receipts the answer is an empty array.
app::CommandResult cmd_recent_exports(const app::CommandCall&) {
  ojson out = ojson::array();
  for (const auto& receipt : da::recent_exports(da::ledger_folder_path()))
    out.push_back(da::makbuz_json(receipt));
  return out;
}

app::CommandResult cmd_teslimi_kuyruga_dondur(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto removed = da::teslimi_kuyruga_dondur(db, ids, static_cast<std::int64_t>(unix_time_secs()));
    if (!removed) return std::unexpected(removed.error().message);
    // The page gets what teslimi_kuyruga_dondur returned, not the ids it sent.
    return ojson(*removed);
  });
}

// The third value is own_thread; left out, it is false.
constexpr auto kDisaAktarma = std::to_array<BuiltCommand>({
    // The delivery answers when its whole job has ended.
    {"export_apply", &cmd_export_apply, true},
    {"export_preflight", &cmd_export_preflight, true},
    {"recent_exports", &cmd_recent_exports},
    {"teslimi_kuyruga_dondur", &cmd_teslimi_kuyruga_dondur},
    {"export_preview", &cmd_export_preview},
    {"list_profiles", &cmd_list_profiles},
    {"save_profile", &cmd_save_profile},
    {"delete_profile", &cmd_delete_profile},
    {"export_scope_counts", &cmd_export_scope_counts},
    {"all_export_ids", &cmd_all_export_ids},
});

}  // namespace

// The span points into a constant with static storage, so it stays valid for the life of the
// program.
std::span<const BuiltCommand> disa_aktarma_commands() { return kDisaAktarma; }

}  // namespace corvak::komut::disa_aktarma
