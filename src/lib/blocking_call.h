#pragma once
// A command's blocking work (starting programs, walking folders) run on the
// application's blocking pool and waited for, so the asynchronous runtime's
// threads stay free. Without an application handle the work runs in place.
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "lib/command_call.h"
#include "lib/panic_hook.h"

namespace corvak::lib {

// A failure of the task itself answers "task panicked: …"; `where` names the
// module in the panic record.
template <typename T>
std::expected<T, std::string> on_blocking_pool(const CommandCall& call, std::function<T()> work,
                                               std::string_view where) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto body = [promise, work = std::move(work), module = std::string(where)] {
    try {
      promise->set_value(work());
    } catch (...) {
      const std::string message = current_panic_message();
      panic_hook(message, module);
      promise->set_exception(std::current_exception());
    }
  };
  if (call.app)
    call.app->blocking().spawn(std::move(body));
  else
    body();
  try {
    return future.get();
  } catch (...) {
    return std::unexpected(std::string("task panicked: ") + current_panic_message());
  }
}

}  // namespace corvak::lib
