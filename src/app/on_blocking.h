#pragma once
// Work an asynchronous command hands to the blocking pool and waits for; a
// task that fails inside runs the panic hook and answers the runtime's text.
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/command_call.h"
#include "app/panic_hook.h"

namespace corvak::app {

template <typename T>
std::expected<T, std::string> on_blocking(const CommandCall& call, std::function<T()> work,
                                          std::string_view location) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto body = [promise, work = std::move(work), location = std::string(location)] {
    try {
      promise->set_value(work());
    } catch (...) {
      const std::string message = current_panic_message();
      panic_hook(message, location);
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

}  // namespace corvak::app
