// The clean-up commands of the page: the dialog's preview, the ids handed to
// the move, and where the quit check finds the rejected and maybe clips.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "komut/cop/commands.h"
#include "komut/katalog/view_commands.h"
#include "makine/progress.h"
#include "platform/volume_answers.h"
#include "trash/cleanup.h"
#include "trash/leftovers.h"
#include "trash/trash_run.h"

namespace corvak::komut::cop {
namespace {

app::CommandResult cmd_cleanup_preview(const app::CommandCall& call) {
  auto preview = trash::cleanup_preview(komut::katalog::catalogue_section(call));
  if (!preview) return std::unexpected(std::move(preview).error());
  return nlohmann::ordered_json(*preview);
}

app::CommandResult cmd_cleanup_candidate_ids(const app::CommandCall& call) {
  CORVAK_ARG(scopes, app::read_arg<std::vector<std::string>>(call, "scopes"));
  auto ids = trash::cleanup_candidate_ids(komut::katalog::catalogue_section(call), scopes);
  if (!ids) return std::unexpected(std::move(ids).error());
  return nlohmann::ordered_json(*ids);
}

app::CommandResult cmd_rejects_trash_state(const app::CommandCall& call) {
  auto state = trash::rejects_trash_state(komut::katalog::catalogue_section(call));
  if (!state) return std::unexpected(std::move(state).error());
  return nlohmann::ordered_json(*state);
}

using Texts = std::vector<std::string>;

// The leftover commands walk the folders and files they are given, which may
// lie on a card or share that stops answering: the work is asked the watched
// way over every volume it names, and a volume that does not answer is named
// in the answer.
template <typename Work>
app::CommandResult on_their_volumes(const Texts& paths, Work work) {
  using Result = std::invoke_result_t<Work&>;
  auto result = std::make_shared<std::optional<Result>>();
  const std::vector<std::filesystem::path> on(paths.begin(), paths.end());
  const AskedVolumes asked = ask_volumes_while_they_answer(
      on, [result, work = std::move(work)]() mutable { result->emplace(work()); });
  if (!asked.answered) return std::unexpected(volume_not_answering_error(asked.silent));
  return std::move(**result);
}

app::CommandResult cmd_leftover_scan(const app::CommandCall& call) {
  CORVAK_ARG(source, app::read_arg<std::string>(call, "source"));
  CORVAK_ARG(exported, app::read_arg<Texts>(call, "exported"));
  // Only the source folder is read; the exported paths are compared as text.
  return on_their_volumes({source}, [source, exported] {
    return nlohmann::ordered_json(trash::leftover_scan(source, exported));
  });
}

app::CommandResult cmd_leftover_emptied(const app::CommandCall& call) {
  CORVAK_ARG(dirs, app::read_arg<Texts>(call, "dirs"));
  return on_their_volumes(dirs,
                          [dirs] { return nlohmann::ordered_json(trash::leftover_emptied(dirs)); });
}

app::CommandResult cmd_leftover_trash(const app::CommandCall& call) {
  CORVAK_ARG(paths, app::read_arg<Texts>(call, "paths"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // Each file is a watched call of its own: a walk left behind on a volume
  // would go on moving files after the answer.
  auto done = trash::leftover_trash((*state)->mutation_running, paths);
  if (!done) return std::unexpected(std::move(done).error());
  if (!done->not_answering.empty())
    return std::unexpected(volume_not_answering_error(done->not_answering));
  return nlohmann::ordered_json(*done);
}

app::CommandResult cmd_rejects_move_to_trash(const app::CommandCall& call) {
  CORVAK_ARG(scopes, app::read_optional_arg<std::vector<std::string>>(call, "scopes"));
  CORVAK_ARG(ids, app::read_optional_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(haric_kok, app::read_optional_arg<std::string>(call, "haricKok"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  const trash::TrashRequest request{
      .scopes = std::move(scopes), .ids = std::move(ids), .haric_kok = std::move(haric_kok)};
  std::shared_ptr<app::AppState> held = *state;
  std::shared_ptr<app::App> app = call.app;
  auto run = app::on_blocking<std::expected<trash::TrashSummary, std::string>>(
      call,
      [held, app, request] {
        trash::TrashRunEnv env =
            trash::default_trash_run_env(held->catalogue, held->mutation_running);
        env.progress = [app](std::uint64_t done, std::uint64_t total) {
          makine::report_progress(app.get(),
                                  {.current = "", .kind = "purging", .done = done, .total = total});
        };
        env.bytes_progress = [app](const nlohmann::ordered_json& payload) {
          if (app) app->emit("bayt_ilerleme", payload);
        };
        return trash::move_rejects_to_trash(env, request);
      },
      "rejects_move_to_trash");
  if (!run) return std::unexpected(std::move(run).error());
  if (!*run) return std::unexpected(std::move(*run).error());
  return nlohmann::ordered_json(**run);
}

constexpr auto kCop = std::to_array<BuiltCommand>({
    {"cleanup_preview", &cmd_cleanup_preview},
    {"cleanup_candidate_ids", &cmd_cleanup_candidate_ids},
    {"rejects_trash_state", &cmd_rejects_trash_state},
    {"leftover_scan", &cmd_leftover_scan},
    {"leftover_emptied", &cmd_leftover_emptied},
    {"leftover_trash", &cmd_leftover_trash},
    {"rejects_move_to_trash", &cmd_rejects_move_to_trash},
});

}  // namespace

std::span<const BuiltCommand> cop_commands() { return kCop; }

}  // namespace corvak::komut::cop
