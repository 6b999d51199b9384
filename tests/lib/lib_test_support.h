#pragma once
// Calls into the dispatcher from tests: a call whose answer lands in a future.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/answer_text.h"
#include "app/app.h"
#include "app/dispatcher.h"

namespace corvak::lib::testing {

struct PendingCall {
  std::shared_ptr<std::promise<app::CommandResult>> promise =
      std::make_shared<std::promise<app::CommandResult>>();
  std::future<app::CommandResult> future = promise->get_future();
};

inline app::CommandCall make_call(std::shared_ptr<app::App> app, std::string name,
                                  nlohmann::json args, PendingCall& pending) {
  app::CommandCall call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.app = std::move(app);
  auto promise = pending.promise;
  call.respond =
      app::Responder([promise](app::CommandResult r) { promise->set_value(std::move(r)); });
  return call;
}

// Dispatches and waits for the one answer; a ready-written JSON text is read
// back into a value, as the page reads it.
inline app::CommandResult call_command(std::shared_ptr<app::App> app, std::string name,
                                       nlohmann::json args = nlohmann::json::object(),
                                       std::span<const app::Command> table = app::command_table()) {
  PendingCall pending;
  app::dispatch_or_reject(make_call(std::move(app), std::move(name), std::move(args), pending),
                          table);
  if (pending.future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return std::unexpected(std::string("no answer"));
  }
  app::CommandResult answer = pending.future.get();
  if (answer) *answer = app::answer_value(std::move(*answer));
  return answer;
}

}  // namespace corvak::lib::testing
