#pragma once
// The one road of the page's commands into the logic: exact-name lookup in
// the command table, synchronous handlers on the delivering thread,
// asynchronous ones as detached tasks, one answer per call.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/command_call.h"
#include "runtime/guarded.h"

namespace corvak::db {
class Connection;
}

namespace corvak::app {

struct AppState;

enum class Run { Sync, Async };

using Handler = CommandResult (*)(const CommandCall& call);

struct Command {
  std::string_view name;
  int owner;  // the subsystem that owns the command
  Run run;
  Handler handler;
  // An asynchronous handler that waits for hours (a whole transfer) gets a
  // thread of its own, so waiting calls never take the command pool.
  bool own_thread = false;
};

inline constexpr std::size_t kShortestCommandName = 6;
inline constexpr std::size_t kLongestCommandName = 29;

// The fixed table, sorted by name.
std::span<const Command> command_table();
// The table entry with exactly this name, byte for byte.
const Command* find_command(std::string_view name,
                            std::span<const Command> table = command_table());

// true: known, and the call belongs to its handler. false: unknown, the call
// was released unanswered (the caller answers not_found_text).
bool dispatch_command(CommandCall call, std::span<const Command> table = command_table());
// dispatch_command, answering an unknown name itself.
void dispatch_or_reject(CommandCall call, std::span<const Command> table = command_table());

std::string not_found_text(std::string_view name);
std::string state_missing_text(std::string_view command);

// The answer of a command whose subsystem is not built yet.
CommandResult not_built(const CommandCall& call);
// Whether the command's handler is still the not-built one.
bool is_built(const Command& command);

// For a handler that answers from another thread (a look handed to a worker
// of its volume): the call's responder, and the dispatcher's boundary gives
// no answer of its own for this call once the handler returns. The taker
// answers exactly once, however its work ends. Only on the handler's thread.
Responder answer_later(const CommandCall& call);

// The managed state of the call's application, or the state-missing text.
std::expected<std::shared_ptr<AppState>, std::string> call_state(const CommandCall& call);

// One unit of catalogue work under the state's lock; a poisoned lock answers
// its text without touching the connection.
CommandResult with_catalogue(const CommandCall& call,
                             const std::function<CommandResult(db::Connection&)>& work);

}  // namespace corvak::app
