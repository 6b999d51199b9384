// Plugin runs from the page: running a plugin over clips, applying the
// chosen proposals, the list of applied runs and taking one back.
#include <memory>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/on_blocking.h"
#include "komut/eklenti/handlers.h"
#include "plugin/apply.h"
#include "plugin/runs.h"

namespace corvak::komut {
namespace {

using RunAnswer = std::expected<eklenti::EklentiSonucu, std::string>;

// One element of `items`: clip, name, kind and value required, the display
// members optional.
std::expected<eklenti::PluginOneri, std::string> read_proposal(const nlohmann::json& item,
                                                               std::string_view command) {
  auto bad = [&](std::string_view why) {
    return std::unexpected(lib::invalid_args_text("items", command, why));
  };
  if (!item.is_object()) return bad(lib::invalid_type_text(item, "struct PluginOneri"));
  eklenti::PluginOneri p;
  auto text = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
    const auto it = item.find(key);
    if (it == item.end()) return bad(std::string("missing field `") + key + "`");
    if (!it->is_string()) return bad(lib::invalid_type_text(*it, "a string"));
    out = it->get<std::string>();
    return {};
  };
  auto optional_text = [&](const char* key,
                           std::optional<std::string>& out) -> std::expected<void, std::string> {
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) return {};
    if (!it->is_string()) return bad(lib::invalid_type_text(*it, "a string"));
    out = it->get<std::string>();
    return {};
  };
  const auto clip = item.find("clip");
  if (clip == item.end()) return bad("missing field `clip`");
  auto id = lib::ArgDecoder<std::int64_t>::decode(*clip);
  if (!id) return bad(id.error());
  p.clip = *id;
  for (auto step : {text("name", p.name), text("kind", p.kind), text("value", p.value),
                    optional_text("previous", p.previous), optional_text("kanit", p.kanit)})
    if (!step) return std::unexpected(step.error());
  return p;
}

}  // namespace

lib::CommandResult cmd_plugin_run(const lib::CommandCall& call) {
  CORVAK_ARG(id, lib::read_arg<std::string>(call, "id"));
  CORVAK_ARG(ids, lib::read_optional_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(kinds, lib::read_optional_arg<std::vector<std::string>>(call, "proposal_kinds"));
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  std::shared_ptr<lib::AppState> held = *state;
  std::shared_ptr<lib::App> app = call.app;
  auto run = lib::on_blocking<RunAnswer>(
      call,
      [held, app, id, ids, kinds]() {
        return eklenti::run_plugin_worker(*held, app.get(), id, ids, kinds);
      },
      "plugin_run");
  if (!run)
    return std::unexpected("Eklenti çalışma işçisi beklenmedik biçimde durdu: " + run.error());
  if (!*run) return std::unexpected(std::move(*run).error());
  return eklenti::write_plugin_result(**run);
}

lib::CommandResult cmd_plugin_apply(const lib::CommandCall& call) {
  CORVAK_ARG(id, lib::read_arg<std::string>(call, "id"));
  CORVAK_ARG(items, lib::read_arg<nlohmann::json>(call, "items"));
  if (!items.is_array())
    return std::unexpected(
        lib::invalid_args_text("items", call.name, lib::invalid_type_text(items, "a sequence")));
  std::vector<eklenti::PluginOneri> proposals;
  for (const auto& item : items) {
    auto one = read_proposal(item, call.name);
    if (!one) return std::unexpected(std::move(one).error());
    proposals.push_back(std::move(*one));
  }
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto applied = eklenti::apply_plugin_proposals(**state, id, proposals);
  if (!applied) return std::unexpected(std::move(applied).error());
  return eklenti::write_plugin_result(*applied);
}

lib::CommandResult cmd_plugin_history(const lib::CommandCall& call) {
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(std::move(db).error());
  auto runs = eklenti::plugin_history(**db);
  if (!runs) return std::unexpected(std::move(runs).error());
  return std::move(*runs);
}

lib::CommandResult cmd_plugin_undo(const lib::CommandCall& call) {
  CORVAK_ARG(run_id, lib::read_arg<std::int64_t>(call, "run_id"));
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(std::move(db).error());
  auto reverted = eklenti::plugin_undo(**db, run_id);
  if (!reverted) return std::unexpected(std::move(reverted).error());
  return *reverted;
}

}  // namespace corvak::komut
