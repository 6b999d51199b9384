// corvak-driver: the application without a window, for tests. It starts the
// application state exactly as corvak does (HOME and the XDG folders decide
// every path), runs the start-up phases that need no window, then reads one
// request per line on stdin:
//   {"id": 1, "cmd": "read_log", "args": {"lines": 10}}
// and writes one line per answer, in the order the answers arrive:
//   {"id":1,"ok":…}  or  {"id":1,"err":"…"}
// one line per event: {"event":"…","payload":…}, and one line per message a
// command sends on a page channel (lib/page_channel.h):
// {"channel":<id>,"message":…}. At the end of its input
// (or when a command asks the application to exit) it waits for the answers
// still due and runs the orderly exit. Exit status: 0, or 1 when start-up failed.
//
// Test fixtures only: with CORVAK_DRIVER_SQL=1 in the environment a line
// {"id": n, "sql": "..."} runs that SQL on the live catalogue connection under
// its lock (as a command's write would), so tests can commit writes that no
// built command makes yet. Without the variable such a line is refused.
// With CORVAK_TEST_HOOKS=1 the test-only commands __deneme_kanali, the
// search's own (komut/arama_deneme.h) and those of search/text_test_hooks.h
// are taken too, and __konusma_turu (komut/konusma_deneme.h),
// __eklenti_sandbox (komut/eklenti_deneme.h), __sense_oncelik_listesi and __sense_kilit_tut
// (komut/sense_deneme.h), and __etkilesim_sayaclari (komut/uretim/uretim_deneme.h).
// It also steps the catalogue's table-change delays by hand: each
// {"cmd": "__degisim_saati"} lets the delivery thread's current wait pass and
// answers its length in milliseconds (null when no wait came within 5 s).
// {"cmd": "__pencere_odagi", "args": {"odak": false}} tells the application
// that its window lost (or gained) the focus, as the window's handler does.
// CORVAK_DRIVER_HELPERS names a folder the helper lookup tries first, so a
// test can stand in for an outside program or take it away.
// CORVAK_SERVICE_BASE_URL replaces the reporting service's base address.
// CORVAK_TEST_READER_STALL_MS shortens the time a read of a card may make no
// progress before the card counts as not answering (20 s otherwise).
// CORVAK_TEST_EXPORT_START_GATE and CORVAK_TEST_EXPORT_END_GATE name a file
// while which an export waits at its start, or between its last file and the
// end's writes (disa_aktarma/uygula.h); CORVAK_TEST_OFFLOAD_START_GATE one
// while which an offload waits before its walk of the cards.
// CORVAK_DRIVER_CONSTANTS names a JSON file whose "feed_url", "host", "public_key"
// and "label" replace the update settings of the build.
// CORVAK_DRIVER_RESTART=1: a restart (the factory reset's) starts a new driver
// at the exit's end, as the window program starts itself again; it reads the
// rest of this one's input and writes to the same output. Without it the
// driver just ends. {"cmd": "__dosyayi_sonra_kapat", "args": {"yol": …,
// "ms": …}} (test hooks) opens a file and closes it that much later on a
// thread of its own: on a card whose reader stopped meanwhile, that close
// waits in the kernel until the card answers, as work left on a card does.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/answer_text.h"
#include "app/app.h"
#include "app/dispatcher.h"
#include "app/end_process.h"
#include "app/file_dialog.h"
#include "app/main_thread.h"
#include "app/page_channel.h"
#include "app/panic_hook.h"
#include "app/restart.h"
#include "app/run_markers.h"
#include "app_services/service_address.h"
#include "app_services/update_constants.h"
#include "disa_aktarma/uygula.h"
#include "komut/arama_deneme.h"
#include "komut/eklenti_deneme.h"
#include "komut/konusma_deneme.h"
#include "komut/sense_deneme.h"
#include "komut/uretim/uretim_deneme.h"
#include "komut/yerel_oynatici.h"
#include "lib/catalogue_events.h"
#include "lib/exit.h"
#include "lib/exit_hooks.h"
#include "lib/process_start.h"
#include "lib/startup.h"
#include "lib/strict_arguments.h"
#include "makine/models.h"
#include "platform/child_starter.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/files.h"
#include "runtime/volume_call_guard.h"
#include "search/text_test_hooks.h"
#include "surec/helper_folder.h"
#include "transfer/offload.h"

namespace {

// Runs `work` on a thread of its own and waits for its answer.
template <typename Work>
bool on_own_thread(Work work) {
  bool answer = false;
  std::thread([&] { answer = work(); }).join();
  return answer;
}

std::mutex g_out_mutex;

void write_line(const std::string& line) {
  std::lock_guard l(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An answer keeps its members in the order the handler wrote them.
std::string dump_answer(const nlohmann::ordered_json& value) {
  return corvak::app::answer_json_text(value);
}

constexpr std::string_view kNotifierClockHook = "__degisim_saati";
constexpr std::string_view kFocusHook = "__pencere_odagi";
constexpr std::string_view kLateCloseHook = "__dosyayi_sonra_kapat";

// The input's lines as they come. A restart stops the wait for the next one
// at once, so that what is still unread is left to the new instance.
class InputLines {
 public:
  InputLines() : wake_(::eventfd(0, EFD_CLOEXEC)) {}
  bool next(std::string& line) {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      if (ended_) {
        if (buffer_.empty()) return false;
        line = std::exchange(buffer_, {});
        return true;
      }
      pollfd ready[2] = {{0, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(ready, wake_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (ready[1].revents != 0) return false;
      char bytes[65536];
      const ssize_t got = ::read(0, bytes, sizeof bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = true;
      } else {
        buffer_.append(bytes, static_cast<std::size_t>(got));
      }
    }
  }
  void stop() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

 private:
  int wake_;
  std::string buffer_;
  bool ended_ = false;
};

// Opens the file now; a thread closes it after `ms`. The error text, if any.
std::optional<std::string> close_later(const nlohmann::json& args) {
  const std::string path = args.is_object() ? args.value("yol", std::string()) : std::string();
  const int ms = args.is_object() ? args.value("ms", 0) : 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return corvak::os_error_text(errno);
  std::thread([fd, ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::close(fd);
  }).detach();
  return std::nullopt;
}

// The table-change notifier's waits, passed one at a time by the test.
class SteppedNotifierClock {
 public:
  void sleep(std::chrono::milliseconds length) {
    std::unique_lock l(mutex_);
    waiting_.push_back(length);
    changed_.notify_all();
    const std::uint64_t mine = asked_++;
    changed_.wait(l, [&] { return passed_ > mine; });
  }
  // The length of the wait let pass, or none when no wait came.
  std::optional<std::chrono::milliseconds> step() {
    std::unique_lock l(mutex_);
    if (!changed_.wait_for(l, std::chrono::seconds(5), [&] { return !waiting_.empty(); }))
      return std::nullopt;
    const auto length = waiting_.front();
    waiting_.erase(waiting_.begin());
    ++passed_;
    changed_.notify_all();
    return length;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> waiting_;
  std::uint64_t asked_ = 0, passed_ = 0;
};

struct Outstanding {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
  void add() {
    std::lock_guard l(mutex);
    ++count;
  }
  void finish() {
    std::lock_guard l(mutex);
    if (--count == 0) done.notify_all();
  }
  void wait() {
    std::unique_lock l(mutex);
    done.wait(l, [&] { return count == 0; });
  }
};

// The answer member for a fixture statement: "ok":null or "err":text.
std::string run_fixture_sql(corvak::app::App& app, const std::string& sql) {
  auto state = app.try_state();
  if (!state) return "\"err\":\"no state\"";
  auto guard = state->catalogue.lock();
  if (!guard) return "\"err\":" + dump(guard.error());
  auto done = (**guard).exec(sql);
  return done ? std::string("\"ok\":null") : "\"err\":" + dump(done.error().message);
}

}  // namespace

int main() {
  using namespace corvak::lib;
  using namespace corvak::app;
  // Before anything is open: children start from a process holding nothing.
  corvak::start_child_starter();
  install_panic_hook();
  // A test build: a call that can wait on a volume made on the thread that
  // stands for the window's main thread, or under the catalogue lock, ends the
  // run naming its caller.
  corvak::abort_on_volume_call_violations();
  if (const char* helpers = std::getenv("CORVAK_DRIVER_HELPERS"); helpers && *helpers)
    corvak::set_test_helper_folder(helpers);
  if (const char* media = std::getenv("CORVAK_TEST_MEDIA_ROOT"); media && *media)
    corvak::set_test_media_root(media);
  if (const char* stall = std::getenv("CORVAK_TEST_READER_STALL_MS"); stall && *stall) {
    char* end = nullptr;
    const long ms = std::strtol(stall, &end, 10);
    if (end != nullptr && *end == '\0' && ms > 0)
      corvak::set_reader_stall_limit(std::chrono::milliseconds(ms));
  }
  if (const char* gate = std::getenv("CORVAK_TEST_EXPORT_START_GATE"); gate && *gate)
    corvak::disa_aktarma::set_export_gate_for_tests(corvak::disa_aktarma::ExportGate::Start, gate);
  if (const char* gate = std::getenv("CORVAK_TEST_EXPORT_END_GATE"); gate && *gate)
    corvak::disa_aktarma::set_export_gate_for_tests(corvak::disa_aktarma::ExportGate::End, gate);
  if (const char* gate = std::getenv("CORVAK_TEST_OFFLOAD_START_GATE"); gate && *gate)
    corvak::transfer::set_offload_start_gate_for_tests(gate);
  if (const char* service = std::getenv("CORVAK_SERVICE_BASE_URL"))
    corvak::app_services::set_service_base_url_for_tests(service);
  if (const char* constants = std::getenv("CORVAK_DRIVER_CONSTANTS"); constants && *constants) {
    if (auto loaded = corvak::app_services::load_update_constants_for_tests(constants); !loaded) {
      std::cerr << "corvak-driver: CORVAK_DRIVER_CONSTANTS: " << loaded.error() << "\n";
      return 2;
    }
  }
  run_pre_window_steps();
  // Dialogs answer from the test switch; without it they are cancelled.
  const char* dialog_switch = std::getenv("CORVAK_TEST_DIALOG");
  corvak::app::install_file_dialogs(std::make_shared<corvak::app::SwitchFileDialogs>(
      dialog_switch ? std::optional<std::string>(dialog_switch) : std::nullopt));

  if (const char* restart = std::getenv("CORVAK_DRIVER_RESTART");
      restart && std::string_view(restart) == "1")
    start_again_on_restart(nullptr);
  InputLines input;
  std::atomic<bool> exit_requested{false};
  auto app =
      std::make_shared<App>([](const std::string& name, const nlohmann::ordered_json& payload) {
        write_line("{\"event\":" + dump(name) + ",\"payload\":" + dump_answer(payload) + "}");
      });
  app->set_exit_requester([&](int) {
    exit_requested = true;
    if (restart_requested()) input.stop();
  });
  app->set_channel_sink([](std::uint64_t channel, std::string_view message) {
    write_line("{\"channel\":" + std::to_string(channel) + ",\"message\":" + std::string(message) +
               "}");
  });

  // The window's main thread stands here as a thread of its own iterating a
  // GLib main context: the native player's commands run their work there and
  // answer as without a window.
  GMainContext* main_context = g_main_context_new();
  app->set_main_runner(glib_main_runner(main_context));
  std::thread([main_context, app] {
    g_main_context_push_thread_default(main_context);
    mark_main_thread();
    corvak::komut::install_native_player(app, corvak::komut::YerelPencere{});
    GMainLoop* loop = g_main_loop_new(main_context, FALSE);
    g_main_loop_run(loop);
  }).detach();

  const char* sql_switch = std::getenv("CORVAK_DRIVER_SQL");
  const bool fixture_sql = sql_switch != nullptr && std::string_view(sql_switch) == "1";
  const char* hooks_switch = std::getenv("CORVAK_TEST_HOOKS");
  const bool test_hooks = hooks_switch != nullptr && std::string_view(hooks_switch) == "1";

  static SteppedNotifierClock notifier_clock;  // outlives the detached delivery thread
  StartupHooks hooks;
  if (test_hooks) {
    corvak::makine::set_model_source_table_for_tests(
        corvak::makine::model_source_table_without_visual());
    hooks.install_table_change_notifier = [](std::shared_ptr<App> a) {
      install_catalogue_table_notifier(
          std::move(a), [](std::chrono::milliseconds d) { notifier_clock.sleep(d); });
    };
  }
  // This thread runs the start and the synchronous commands, as the window's
  // main thread does.
  corvak::forbid_volume_calls_on_this_thread("the main thread");
  const StartupResult started = setup_app(app, hooks);
  if (started.end != StartupEnd::Running) return started.exit_status;
  Outstanding outstanding;
  std::string line;
  while (!exit_requested && input.next(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (fixture_sql && request.is_object() && request.contains("sql") &&
        request["sql"].is_string()) {
      write_line("{\"id\":" + dump(request.value("id", nlohmann::json())) + "," +
                 run_fixture_sql(*app, request["sql"].get<std::string>()) + "}");
      continue;
    }
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
        !request["cmd"].is_string()) {
      write_line("{\"id\":null,\"err\":\"invalid request line\"}");
      continue;
    }
    const nlohmann::json id = request.value("id", nlohmann::json());
    if (test_hooks) {
      if (auto answered =
              corvak::search::run_text_test_hook(*app, request["cmd"].get<std::string>(),
                                                 request.value("args", nlohmann::json::object()))) {
        write_line(
            "{\"id\":" + dump(id) + "," +
            (*answered ? "\"ok\":" + dump(**answered) : "\"err\":" + dump(answered->error())) +
            "}");
        continue;
      }
    }
    if (auto refused =
            corvak::lib::strict_argument_refusal(request["cmd"].get<std::string>(), line)) {
      write_line("{\"id\":" + dump(id) + ",\"err\":" + dump(*refused) + "}");
      continue;
    }
    CommandCall call;
    call.name = request["cmd"].get<std::string>();
    call.args = request.value("args", nlohmann::json::object());
    call.window = "main";
    call.app = app;
    outstanding.add();
    call.respond = Responder([id, &outstanding](CommandResult result) {
      if (result) {
        write_line("{\"id\":" + dump(id) + ",\"ok\":" + dump_answer(*result) + "}");
      } else {
        write_line("{\"id\":" + dump(id) + ",\"err\":" + dump(result.error()) + "}");
      }
      outstanding.finish();
    });
    if (test_hooks && call.name == kNotifierClockHook) {
      const auto passed = notifier_clock.step();
      call.respond(passed ? nlohmann::ordered_json(passed->count()) : nlohmann::ordered_json());
      continue;
    }
    if (test_hooks && call.name == kFocusHook) {
      const auto& args = std::get<nlohmann::json>(call.args);
      on_focus_changed(*app, args.is_object() && args.value("odak", true));
      call.respond(nlohmann::ordered_json());
      continue;
    }
    if (test_hooks && call.name == kLateCloseHook) {
      const auto failed = close_later(std::get<nlohmann::json>(call.args));
      call.respond(failed ? corvak::app::CommandResult(std::unexpected(*failed))
                          : corvak::app::CommandResult(nlohmann::ordered_json()));
      continue;
    }
    if (test_hooks && call.name == kChannelTestHook) {
      run_channel_test_hook(std::move(call));
      continue;
    }
    if (test_hooks && corvak::komut::run_search_test_hook(call)) continue;
    // A speech round reads clips as its worker does: off the thread that
    // stands in for the window's, which may make no call on a volume.
    if (test_hooks && on_own_thread([&] { return corvak::komut::run_speech_test_hook(call); }))
      continue;
    if (test_hooks && corvak::komut::run_plugin_sandbox_test_hook(call)) continue;
    if (test_hooks && corvak::komut::run_sense_test_hook(call)) continue;
    if (test_hooks && corvak::komut::uretim::run_copy_test_hook(call)) continue;
    // A report names the synchronous command that made the call.
    const std::string role = "the main thread (" + call.name + ")";
    const corvak::NoVolumeCalls running(role);
    dispatch_or_reject(std::move(call));
  }
  // The end of input is the quit: running exports are told before the wait,
  // so they stop and park as they do when the window closes.
  const ExitReadings readings = system_exit_readings();
  on_exit_requested(*app, 0, readings);
  outstanding.wait();

  // Held to the end: nothing writes into the catalogue's log once it is folded.
  const auto catalogue = run_orderly_exit(*app, corvak::lib::machine_exit_hooks(), readings);
  end_process(0, &release_for_next_start);
}
