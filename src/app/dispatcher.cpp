/*
 * Finds a call's command in a name-sorted table and runs its handler on the current thread, on a
 * thread of its own or on the application's task pool. All three routes end in run_handler, which
 * turns an escaping exception into an error and sends the result through the call's responder. A
 * handler that used answer_later is left out of that, unless it failed. The remaining helpers give
 * handlers the managed state and the locked catalogue connection.
 */
#include "app/dispatcher.h"

#include <algorithm>
#include <utility>

#include "app/app.h"
#include "app/panic_hook.h"
#include "app/threads.h"
#include "db/sqlite.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"

namespace corvak::app {

std::string not_found_text(std::string_view name) { return fill_in("Command {} not found", name); }

std::string state_missing_text(std::string_view command) {
  return fill_in(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before using "
      "this command",
      command);
}

CommandResult not_built(const CommandCall& call) {
  return std::unexpected(error_key_message("error.backend.not_built", {{"komut", call.name}}));
}

// The handler's address is the marker: a table entry counts as built as soon as it points anywhere
// but not_built.
bool is_built(const Command& command) { return command.handler != &not_built; }

// Binary search, so the table must be sorted by name; in an unsorted one an existing command could
// be missed. Names shorter than 6 or longer than 29 bytes are turned away before any comparison.
const Command* find_command(std::string_view name, std::span<const Command> table) {
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

namespace {
// Set by answer_later while the handler of this thread runs.
thread_local bool t_answer_handed_over = false;

// The handler boundary: an escaping exception is a panic of this call; the
// page still gets one answer.
void run_handler(const Command& command, const CommandCall& call) {
  CommandResult result;
  // Kept for a handler that runs another command's handler inside its own.
  const bool outer_handed_over = std::exchange(t_answer_handed_over, false);
  const bool finished = run_catching_panic([&] { result = command.handler(call); });
  // Reads this handler's flag and puts the outer handler's value back in one step, so a nested run
  // does not change whether the outer call is answered.
  const bool handed_over = std::exchange(t_answer_handed_over, outer_handed_over);
  if (!finished) result = std::unexpected(fill_in("command {} failed inside", call.name));
  // A handler that failed inside after handing its answer over is answered
  // here: its taker may never have been given the work.
  if (handed_over && finished) return;
  call.respond(std::move(result));
}
}  // namespace

Responder answer_later(const CommandCall& call) {
  // The flag belongs to the current thread. Set from another thread, it would not reach
  // run_handler, which would then answer as well.
  t_answer_handed_over = true;
  return call.respond;
}

bool dispatch_command(CommandCall call, std::span<const Command> table) {
  const Command* command = find_command(call.name, table);
  if (!command) return false;
  // Without an application there is no task pool, so even an asynchronous command runs here.
  if (command->run == Run::Sync || !call.app) {
    run_handler(*command, call);
    return true;
  }
  // Taken before the call is moved away, because the pool is still needed afterwards.
  auto app = call.app;
  if (command->own_thread) {
    // Shared ownership keeps the call reachable from here if the thread does not start; it is then
    // moved back out and goes to the pool.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    auto started =
        spawn_detached("aktarim-komutu", [command, shared] { run_handler(*command, *shared); });
    if (started) return true;
    call = std::move(*shared);
  }
  app->tasks().spawn([command, call = std::move(call)] { run_handler(*command, call); });
  return true;
}

void dispatch_or_reject(CommandCall call, std::span<const Command> table) {
  // Responder and name are copied first, since the call is moved from by the time an unknown name
  // is known.
  Responder respond = call.respond;
  const std::string name = call.name;
  if (!dispatch_command(std::move(call), table)) respond(std::unexpected(not_found_text(name)));
}

std::expected<std::shared_ptr<AppState>, std::string> call_state(const CommandCall& call) {
  auto state = call.app ? call.app->try_state() : nullptr;
  if (!state) return std::unexpected(state_missing_text(call.name));
  return state;
}

CommandResult with_catalogue(const CommandCall& call,
                             const std::function<CommandResult(db::Connection&)>& work) {
  auto state = call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // The guard lives until work returns, so work must not keep the connection reference any longer
  // than that.
  auto guard = (*state)->catalogue.lock();
  if (!guard) return std::unexpected(std::move(guard).error());
  return work(**guard);
}

}  // namespace corvak::app
