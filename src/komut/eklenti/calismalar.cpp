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

namespace corvak::komut::eklenti {
namespace {

using RunAnswer = std::expected<plugin::EklentiSonucu, std::string>;

// One element of `items`: clip, name, kind and value required, the display
// members optional.
std::expected<plugin::PluginOneri, std::string> read_proposal(const nlohmann::json& item,
                                                              std::string_view command) {
  // Every refusal inside an element goes through this wrapper, which reports it against the whole
  // `items` argument of the command. The text names the field or type at fault, not the position
  // of the element in the list.
  auto bad = [&](std::string_view why) {
    return std::unexpected(app::invalid_args_text("items", command, why));
  };
  if (!item.is_object()) return bad(app::invalid_type_text(item, "struct PluginOneri"));
  plugin::PluginOneri p;
  // Required strings: an absent key and a value of the wrong type give different errors. A JSON
  // null counts as present here, so it fails as a wrong type and not as a missing field.
  auto text = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
    const auto it = item.find(key);
    if (it == item.end()) return bad(std::string("missing field `") + key + "`");
    if (!it->is_string()) return bad(app::invalid_type_text(*it, "a string"));
    out = it->get<std::string>();
    return {};
  };
  // Absent and null mean the same for the display members: the target stays empty and the element
  // is still accepted. Any other value that is not a string is refused.
  auto optional_text = [&](const char* key,
                           std::optional<std::string>& out) -> std::expected<void, std::string> {
    const auto it = item.find(key);
    if (it == item.end() || it->is_null()) return {};
    if (!it->is_string()) return bad(app::invalid_type_text(*it, "a string"));
    out = it->get<std::string>();
    return {};
  };
  const auto clip = item.find("clip");
  if (clip == item.end()) return bad("missing field `clip`");
  auto id = app::ArgDecoder<std::int64_t>::decode(*clip);
  if (!id) return bad(id.error());
  p.clip = *id;
  // The braced list runs all five readers, left to right, before the loop looks at the first
  // result. The error returned is therefore the first in list order: with `name` missing and
  // `kind` a number, the answer is about `name`.
  for (auto step : {text("name", p.name), text("kind", p.kind), text("value", p.value),
                    optional_text("previous", p.previous), optional_text("kanit", p.kanit)})
    if (!step) return std::unexpected(step.error());
  return p;
}

}  // namespace

// The run has two layers of result. The outer one tells whether the blocking job itself came back,
// the inner one carries the plugin's own error or its result, and both must be checked before the
// result is written out.
app::CommandResult cmd_plugin_run(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  CORVAK_ARG(ids, app::read_optional_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(kinds, app::read_optional_arg<std::vector<std::string>>(call, "proposal_kinds"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // The job captures these shared pointers by value, so the state and the app stay alive for as
  // long as the job holds them, whatever happens to the call.
  std::shared_ptr<app::AppState> held = *state;
  std::shared_ptr<app::App> app = call.app;
  auto run = app::on_blocking<RunAnswer>(
      call,
      [held, app, id, ids, kinds]() {
        return plugin::run_plugin_worker(*held, app.get(), id, ids, kinds);
      },
      "plugin_run");
  if (!run)
    return std::unexpected("Eklenti çalışma işçisi beklenmedik biçimde durdu: " + run.error());
  if (!*run) return std::unexpected(std::move(*run).error());
  return plugin::write_plugin_result(**run);
}

app::CommandResult cmd_plugin_apply(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  CORVAK_ARG(items, app::read_arg<nlohmann::json>(call, "items"));
  // Checked before the loop because iterating other JSON values also works: null would pass as an
  // empty list, and an object would be walked member by member.
  if (!items.is_array())
    return std::unexpected(
        app::invalid_args_text("items", call.name, app::invalid_type_text(items, "a sequence")));
  std::vector<plugin::PluginOneri> proposals;
  // All elements are decoded before the state is fetched, so one malformed element refuses the
  // whole call with nothing applied. An empty array passes through as an empty list of proposals.
  for (const auto& item : items) {
    auto one = read_proposal(item, call.name);
    if (!one) return std::unexpected(std::move(one).error());
    proposals.push_back(std::move(*one));
  }
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto applied = plugin::apply_plugin_proposals(**state, id, proposals);
  if (!applied) return std::unexpected(std::move(applied).error());
  return plugin::write_plugin_result(*applied);
}

app::CommandResult cmd_plugin_history(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // The lock is held until the function returns, so the query runs under it. `state` is declared
  // first and so is destroyed after the lock on its catalogue.
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(std::move(db).error());
  auto runs = plugin::plugin_history(**db);
  if (!runs) return std::unexpected(std::move(runs).error());
  return std::move(*runs);
}

app::CommandResult cmd_plugin_undo(const app::CommandCall& call) {
  CORVAK_ARG(run_id, app::read_arg<std::int64_t>(call, "run_id"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(std::move(db).error());
  // Runs under the catalogue lock taken above, and its value is the answer of the command.
  auto reverted = plugin::plugin_undo(**db, run_id);
  if (!reverted) return std::unexpected(std::move(reverted).error());
  return *reverted;
}

}  // namespace corvak::komut::eklenti
