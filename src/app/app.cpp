#include "app/app.h"

#include <stdexcept>

namespace corvak::app {

namespace {
// A command or its blocking work left waiting on a volume that hangs keeps
// its thread; the commands queued behind it get spares, so no card that
// stops answering holds up a reset or a look at another card. Each spare is
// one more call stuck in the kernel: the ceiling only guards the process.
constexpr PoolSpares kCommandSpares{.most = 32, .after = std::chrono::milliseconds(500)};
}  // namespace

App::App(EventSink sink, unsigned task_threads, unsigned blocking_threads)
    : sink_(std::move(sink)),
      tasks_("corvak-gorev", task_threads, kCommandSpares),
      blocking_("corvak-engel", blocking_threads, kCommandSpares) {}

bool App::manage(std::shared_ptr<AppState> state) {
  std::lock_guard l(mutex_);
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

std::shared_ptr<AppState> App::try_state() const {
  std::lock_guard l(mutex_);
  return state_;
}

std::shared_ptr<AppState> App::state() const {
  auto state = try_state();
  if (!state)
    throw std::logic_error(std::string("state() called before manage() for ") + kAppStateTypeName);
  return state;
}

void App::emit(std::string_view name, const nlohmann::ordered_json& payload) const {
  if (!sink_) return;
  try {
    sink_(std::string(name), payload);
  } catch (...) {
    // A failed emission only means nobody could hear it.
  }
}

void App::set_main_runner(MainRunner runner) {
  std::lock_guard l(mutex_);
  main_runner_ = std::move(runner);
}

bool App::run_on_main(std::function<void()> task) const {
  MainRunner runner;
  {
    std::lock_guard l(mutex_);
    runner = main_runner_;
  }
  return runner && runner(std::move(task));
}

void App::set_channel_sink(ChannelSink sink) {
  std::lock_guard l(mutex_);
  channel_sink_ = std::move(sink);
}

bool App::send_to_channel(std::uint64_t channel, const nlohmann::json& message) const {
  return send_text_to_channel(
      channel, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool App::send_text_to_channel(std::uint64_t channel, std::string_view message_json) const {
  ChannelSink sink;
  {
    std::lock_guard l(mutex_);
    sink = channel_sink_;
  }
  if (!sink) return false;
  try {
    sink(channel, message_json);
    return true;
  } catch (...) {
    return false;
  }
}

void App::set_exit_requester(std::function<void(int)> requester) {
  std::lock_guard l(mutex_);
  exit_requester_ = std::move(requester);
}

void App::request_exit(int code) const {
  std::function<void(int)> requester;
  {
    std::lock_guard l(mutex_);
    requester = exit_requester_;
  }
  if (requester) requester(code);
}

}  // namespace corvak::app
