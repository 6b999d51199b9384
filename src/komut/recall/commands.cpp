// The recall plugin's commands (recognising earlier decisions after an import,
// memory copies before the trash) and the closing view's summary.
#include <array>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "db/catalogue_open.h"
#include "db/file_rows.h"
#include "db/savepoint.h"
#include "katalog/decisions.h"
#include "katalog/kapanis.h"
#include "komut/command_groups.h"
#include "komut/hedef_arg.h"
#include "makine/coverage.h"
#include "makine/gates.h"
#include "platform/path_queries.h"
#include "recall/ani.h"
#include "recall/tanima.h"
#include "runtime/error_text.h"

namespace corvak::komut::recall {
namespace {

app::CommandResult cmd_recall_tanima(const app::CommandCall& call) {
  auto run = app::on_blocking<app::CommandResult>(
      call,
      []() -> app::CommandResult {
        // Its own connection: the main catalogue lock stays free for writers.
        auto db = db::open_catalogue_connection();
        if (!db) return std::unexpected(std::move(db).error());
        // The switch is read on the same connection before the recognition, so a disabled plugin
        // costs no search.
        if (!makine::plugin_enabled(*db, "recall"))
          return std::unexpected(error_key_message("error.plugin.disabled"));
        auto found = corvak::recall::recognise_recall_batch(*db);
        if (!found) return std::unexpected(found.error().message);
        // An empty result is not an error: it goes to recognition_json like a found batch, and
        // that call shapes the answer for both.
        return corvak::recall::recognition_json(*found);
      },
      "recall_tanima");
  // There are two layers of failure. The outer one means the job itself gave no result; the inner
  // CommandResult carries the answer or the error the lambda returned. The other on_blocking
  // commands unwrap theirs the same way.
  if (!run) return std::unexpected(std::move(run).error());
  return std::move(*run);
}

app::CommandResult cmd_recall_tanima_kapat(const app::CommandCall& call) {
  CORVAK_ARG(parti, app::read_arg<std::int64_t>(call, "parti"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // This command writes, so it takes the main catalogue lock and keeps it until return. The plugin
  // test and the closing therefore happen under one lock.
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(std::move(db).error());
  if (!makine::plugin_enabled(**db, "recall"))
    return std::unexpected(error_key_message("error.plugin.disabled"));
  if (auto closed = corvak::recall::close_recall_recognition(**db, parti); !closed)
    return std::unexpected(closed.error().message);
  return nullptr;
}

// The offered states and the closing of the offer as one undo group, so one
// undo takes both back.
app::CommandResult cmd_recall_tanima_uygula(const app::CommandCall& call) {
  CORVAK_ARG(parti, app::read_arg<std::int64_t>(call, "parti"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto locked = (*state)->catalogue.lock();
  if (!locked) return std::unexpected(std::move(locked).error());
  // The reference is valid only while `locked` lives, which is until return. Recognition, state
  // changes and closing all run under this one lock, so no other holder of it can get in between
  // them.
  db::Connection& db = **locked;
  if (!makine::plugin_enabled(db, "recall"))
    return std::unexpected(error_key_message("error.plugin.disabled"));
  // The offer is worked out again here; the call supplies only the batch number, never the ids or
  // the states to set.
  auto found = corvak::recall::recognise_recall_batch(db);
  if (!found) return std::unexpected(found.error().message);
  // The offer may have gone or moved on since the page showed it. If the page sends 7 and the
  // current batch is 8, nothing is written and the answer is 0.
  if (!*found || (*found)->parti != parti) return 0;
  std::int64_t count = 0;
  std::vector<corvak::katalog::StateDecision> decisions;
  for (const auto& group : (*found)->oneriler) {
    // This counts the ids offered, not the rows that changed: groups of 3 and 5 ids give 8.
    count += static_cast<std::int64_t>(group.ids.size());
    decisions.emplace_back(group.ids, group.karar);
  }
  // One time is used for both writes, so the decisions and the closing carry the same moment.
  const auto now = static_cast<std::int64_t>(unix_time_secs());
  // The savepoint opens only after the reads and tests, so the returns above have nothing to roll
  // back. From here on, a failed step must undo the savepoint before it returns.
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  auto group = corvak::katalog::set_states_in_savepoint(db, decisions, {}, now);
  if (!group) {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(group).error());
  }
  // The group made by the state changes is passed on, which ties the closing to the same undo
  // step. If the closing fails, the rollback takes the new states back too, so there are never
  // decisions with the offer still open.
  if (auto closed = corvak::recall::close_recall_recognition_with_undo(db, parti, *group, now);
      !closed) {
    db::rollback_savepoint(db);
    return std::unexpected(closed.error().message);
  }
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error().message);
  return count;
}

app::CommandResult cmd_recall_ani_cop(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(kok, read_destination_arg(call, "kok"));
  CORVAK_ARG(klasor, app::read_arg<std::string>(call, "klasor"));
  CORVAK_ARG(kalite, app::read_arg<std::string>(call, "kalite"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // The job gets shared ownership of the state and the application, so both stay alive while it
  // runs and it needs nothing from `call`.
  std::shared_ptr<app::AppState> held = *state;
  std::shared_ptr<app::App> app = call.app;
  // The arguments are moved from here, so ids, kok, klasor and kalite must not be used below. The
  // lambda keeps its own copy of the request.
  corvak::recall::MemoryRequest request{std::move(ids), std::move(kok), std::move(klasor),
                                        std::move(kalite)};
  auto run = app::on_blocking<app::CommandResult>(
      call,
      [held, app, request]() -> app::CommandResult {
        // No catalogue lock is held at this call; copy_memories gets the whole state and not a
        // locked connection.
        auto totals = corvak::recall::copy_memories(*held, app.get(), request);
        if (!totals) return std::unexpected(std::move(totals).error());
        return corvak::recall::to_json(*totals);
      },
      "recall_ani_cop");
  if (!run) return std::unexpected(std::move(run).error());
  return std::move(*run);
}

app::CommandResult cmd_closing_summary(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  std::shared_ptr<app::AppState> held = *state;
  auto run = app::on_blocking<app::CommandResult>(
      call,
      [held]() -> app::CommandResult {
        // Declared outside the block so that the rows outlive the first lock.
        std::vector<db::SourceRow> sources;
        {
          auto db = held->catalogue.lock();
          if (!db) return std::unexpected(std::move(db).error());
          auto rows = db::load_source_rows(**db);
          if (!rows) return std::unexpected(rows.error().message);
          // The rows are moved out and the lock ends with this block, before any volume is
          // touched.
          sources = std::move(*rows);
        }
        // The volume test may wait for a slow disk: not under the lock.
        const auto unreachable = makine::unreachable_volume_roots(sources);
        // The lock is taken a second time. The catalogue may have changed in between, so the
        // summary reads it afresh and only the list of unreachable roots comes from the earlier
        // rows.
        auto db = held->catalogue.lock();
        if (!db) return std::unexpected(std::move(db).error());
        auto summary = corvak::katalog::summarise_closing(**db, unreachable);
        if (!summary) return std::unexpected(summary.error().message);
        return corvak::katalog::to_json(*summary);
      },
      "closing_summary");
  if (!run) return std::unexpected(std::move(run).error());
  return std::move(*run);
}

constexpr auto kRecall = std::to_array<BuiltCommand>({
    {"recall_tanima", &cmd_recall_tanima},
    {"recall_tanima_kapat", &cmd_recall_tanima_kapat},
    {"recall_tanima_uygula", &cmd_recall_tanima_uygula},
    {"recall_ani_cop", &cmd_recall_ani_cop},
    {"closing_summary", &cmd_closing_summary},
});

}  // namespace

std::span<const BuiltCommand> recall_commands() { return kRecall; }

}  // namespace corvak::komut::recall
