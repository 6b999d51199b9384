#pragma once
// The application handle: what the window framework gives every command
// handler, event handler and worker. It keeps the managed state (handed over
// once), delivers events to whoever listens, and owns the task pools of the
// asynchronous commands. Clones share one handle (std::shared_ptr<App>).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/task_pool.h"

namespace corvak::app {

// Payloads keep their members in the order the emitter wrote them.
using EventSink =
    std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;
// Where messages of the page's channels go (lib/page_channel.h), each as the
// text of one complete JSON value.
using ChannelSink = std::function<void(std::uint64_t channel, std::string_view message_json)>;

class App {
 public:
  explicit App(EventSink sink = {}, unsigned task_threads = 4, unsigned blocking_threads = 8);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The first state handed over stays in force; a later one is dropped (false).
  bool manage(std::shared_ptr<AppState> state);
  // Nothing before the hand-over.
  std::shared_ptr<AppState> try_state() const;
  // A lookup before the hand-over is a programming error: it throws the
  // framework's text "state() called before manage() for corvak_lib::AppState".
  std::shared_ptr<AppState> state() const;

  // Events go to every listener; without one they are dropped. Never throws.
  void emit(std::string_view name, const nlohmann::ordered_json& payload = nullptr) const;

  // The window, or the driver, delivers channel messages; set before the
  // first command runs. Without a sink a message is dropped (false).
  void set_channel_sink(ChannelSink sink);
  bool send_to_channel(std::uint64_t channel, const nlohmann::json& message) const;
  // A message already written as JSON text, passed on as it is.
  bool send_text_to_channel(std::uint64_t channel, std::string_view message_json) const;

  // The application's own exit request (exit_app): the framework, or the
  // driver, decides how the process then ends. Without a requester it is ignored.
  void set_exit_requester(std::function<void(int code)> requester);
  void request_exit(int code) const;

  // The main thread's runner: the window posts with g_main_context_invoke,
  // corvak-driver runs a main thread of its own. Set once at start.
  using MainRunner = std::function<bool(std::function<void()> task)>;
  void set_main_runner(MainRunner runner);
  // Hands the task to the main thread; false without a runner or when it
  // could not be handed over (the task is then dropped).
  bool run_on_main(std::function<void()> task) const;

  TaskPool& tasks() { return tasks_; }
  TaskPool& blocking() { return blocking_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  EventSink sink_;
  ChannelSink channel_sink_;
  std::function<void(int)> exit_requester_;
  MainRunner main_runner_;
  TaskPool tasks_;
  TaskPool blocking_;
};

}  // namespace corvak::app
