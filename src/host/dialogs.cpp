// The page's file dialogs, opened for `plugin:dialog|open` and
// `plugin:dialog|save`. The chooser runs in a process of its own
// (corvak-dosya-secici): a GTK chooser looks at every mounted volume and at
// the folder it opens in, and on a card or share that stopped answering that
// look waits in the kernel. The window only waits for the chooser's lines on
// its main loop; when the chooser has not shown (or stopped answering) for a
// moment, the page says so and offers to end it.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string_view>

#include "app/file_dialog.h"
#include "app/window_side.h"
#include "host/host_internal.h"
#include "platform/child_process.h"
#include "runtime/log.h"
#include "surec/programs.h"

namespace corvak::host {
namespace {

// Which entry of the test switch the next dialog takes.
std::size_t g_test_dialogs_answered = 0;

std::optional<std::string> test_dialog_switch() {
  const char* hooks = std::getenv("CORVAK_TEST_HOOKS");
  if (!hooks || std::string_view(hooks) != "1") return std::nullopt;
  const char* answers = std::getenv("CORVAK_TEST_DIALOG");
  if (!answers) return std::nullopt;
  return std::string(answers);
}

// A chooser that has not shown within 2 s waits on a volume; one that has
// shown and then said nothing for 5 s (a folder it was led into hangs) too.
// The second bound is longer: a shown chooser on a loaded machine can be
// busy that long while it lists a large folder.
constexpr gint64 kChooserNotShownUs = 2'000'000;
constexpr gint64 kShownChooserSilentUs = 5'000'000;
constexpr guint kChooserLookMs = 250;

struct ChooserRun {
  std::uint64_t id = 0;
  std::optional<ChildProcess> child;
  DialogRequest request;
  std::function<void(app::CommandResult)> respond;
  std::string pending;  // an incomplete line from the chooser
  gint64 last_heard_us = 0;
  bool shown = false;
  bool announced = false;  // the page shows that the chooser waits
  guint output_source = 0;
  guint look_source = 0;
};

std::uint64_t g_next_chooser = 1;
std::map<std::uint64_t, std::unique_ptr<ChooserRun>> g_choosers;

void tell_page_waiting(ChooserRun& run, bool waiting) {
  if (run.announced == waiting) return;
  run.announced = waiting;
  if (host().app) host().app->emit("dosya-secici", {{"kimlik", run.id}, {"bekliyor", waiting}});
}

// What becomes of the chooser's process as its run ends.
enum class ChooserProcess { EndsByItself, Killed };

// Ends a run once: the page gets its answer, the process is left to a
// watchdog thread to reap, so the main thread never waits for it.
void finish_run(std::uint64_t id, app::CommandResult answer, ChooserProcess process) {
  const auto found = g_choosers.find(id);
  if (found == g_choosers.end()) return;
  std::unique_ptr<ChooserRun> run = std::move(found->second);
  g_choosers.erase(found);
  if (run->output_source) g_source_remove(run->output_source);
  if (run->look_source) g_source_remove(run->look_source);
  tell_page_waiting(*run, false);
  if (run->child) {
    if (process == ChooserProcess::Killed) run->child->kill();
    run->child->close_pipes();
    spawn_process_watchdog(std::move(*run->child));
  }
  auto respond = std::move(run->respond);
  respond(std::move(answer));
}

nlohmann::json page_answer(const DialogRequest& request, const nlohmann::json& chosen) {
  if (!chosen.is_array() || chosen.empty()) return nullptr;
  if (request.multiple && request.kind == DialogKind::Open) return chosen;
  return chosen.front();
}

void read_line(ChooserRun& run, const std::string& line) {
  const auto message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) return;
  if (message.contains("gorundu")) {
    run.shown = true;
    run.last_heard_us = g_get_monotonic_time();
    tell_page_waiting(run, false);
    return;
  }
  if (message.contains("secilen"))
    finish_run(run.id, nlohmann::ordered_json(page_answer(run.request, message["secilen"])),
               ChooserProcess::EndsByItself);
}

gboolean on_chooser_output(gint fd, GIOCondition, gpointer data) {
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  const auto found = g_choosers.find(id);
  if (found == g_choosers.end()) return G_SOURCE_REMOVE;
  ChooserRun& run = *found->second;
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    // Ended without an answer: a failure, not a cancel the user chose.
    run.output_source = 0;
    write_log_line(kLogWarning, "dosya seçici yanıt vermeden kapandı");
    finish_run(id, std::unexpected(std::string("the file chooser ended without an answer")),
               ChooserProcess::Killed);
    return G_SOURCE_REMOVE;
  }
  run.pending.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = run.pending.find('\n')) != std::string::npos;) {
    const std::string line = run.pending.substr(0, end);
    run.pending.erase(0, end + 1);
    read_line(run, line);
    // The answer ends the run (and this source with it).
    if (!g_choosers.contains(id)) return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean look_at_chooser(gpointer data) {
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  const auto found = g_choosers.find(id);
  if (found == g_choosers.end()) return G_SOURCE_REMOVE;
  ChooserRun& run = *found->second;
  const gint64 bound = run.shown ? kShownChooserSilentUs : kChooserNotShownUs;
  if (g_get_monotonic_time() - run.last_heard_us < bound || run.announced) return G_SOURCE_CONTINUE;
  write_log_line(kLogWarning, run.shown
                                  ? "dosya seçici yanıt vermiyor (bir diski bekliyor olabilir)"
                                  : "dosya seçici görünmedi (bir diski bekliyor olabilir)");
  tell_page_waiting(run, true);
  return G_SOURCE_CONTINUE;
}

nlohmann::json chooser_request(const DialogRequest& request) {
  nlohmann::json filters = nlohmann::json::array();
  for (const DialogFilter& f : request.filters)
    filters.push_back({{"ad", f.name}, {"uzantilar", f.extensions}});
  unsigned long window = 0;
#ifdef GDK_WINDOWING_X11
  if (host().window) {
    GdkWindow* own = gtk_widget_get_window(host().window);
    if (own && GDK_IS_X11_WINDOW(own)) window = GDK_WINDOW_XID(own);
  }
#endif
  return {{"tur", request.kind == DialogKind::Save ? "kaydet" : "ac"},
          {"klasor", request.directory},
          {"coklu", request.multiple},
          {"baslik", request.title},
          {"varsayilan", request.default_path},
          {"suzgecler", filters},
          {"pencere", window}};
}

void start_chooser(DialogRequest request, std::function<void(app::CommandResult)> respond) {
  Command command{resolve_helper_program("corvak-dosya-secici"), {}};
  command.arg("--ebeveyn=" + std::to_string(::getpid()));
  SpawnOptions options;
  options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  options.err = Stdio::Inherit;
  auto child = ChildProcess::spawn(command, options);
  if (!child) {
    write_log_line(kLogWarning, "dosya seçici başlatılamadı: " + child.error());
    respond(std::unexpected("the file chooser could not be started: " + child.error()));
    return;
  }
  // One short line: it fits the pipe, so the write does not wait.
  (void)write_all_to_pipe(child->stdin_fd(), chooser_request(request).dump() + "\n");
  child->close_stdin();
  const int out = child->stdout_fd();
  ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);

  auto run = std::make_unique<ChooserRun>();
  run->id = g_next_chooser++;
  run->child.emplace(std::move(*child));
  run->request = std::move(request);
  run->respond = std::move(respond);
  run->last_heard_us = g_get_monotonic_time();
  const auto key = reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(run->id));
  // Read before the look at its silence whenever both are due, so a main
  // loop that was itself held up does not take lines still in the pipe for
  // a silent chooser.
  run->output_source = g_unix_fd_add_full(G_PRIORITY_HIGH, out,
                                          static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          on_chooser_output, key, nullptr);
  run->look_source = g_timeout_add(kChooserLookMs, look_at_chooser, key);
  g_choosers.emplace(run->id, std::move(run));
}

// The commands' save panel: started from the main thread through the page's
// dialog code (test switch included) while the command's worker waits.
class GtkFileDialogs final : public app::FileDialogs {
 public:
  std::expected<std::optional<std::string>, std::string> save_file(
      const std::string& proposed_name) override {
    auto answer = std::make_shared<std::promise<app::CommandResult>>();
    auto future = answer->get_future();
    const auto side = app::installed_window_side();
    const bool posted = side && side->post_to_main([answer, proposed_name] {
      open_file_dialog(
          DialogKind::Save, nlohmann::json{{"defaultPath", proposed_name}},
          [answer](app::CommandResult result) { answer->set_value(std::move(result)); });
    });
    if (!posted) return std::unexpected(std::string("kaydetme penceresi açılamadı"));
    app::CommandResult chosen = future.get();
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->is_string()) return chosen->get<std::string>();
    return std::optional<std::string>{};
  }
};

}  // namespace

std::shared_ptr<app::FileDialogs> make_gtk_file_dialogs() {
  return std::make_shared<GtkFileDialogs>();
}

std::expected<DialogRequest, std::string> read_dialog_request(DialogKind kind,
                                                              const nlohmann::json& args) {
  const std::string command =
      kind == DialogKind::Open ? "plugin:dialog|open" : "plugin:dialog|save";
  const nlohmann::json options =
      args.is_object() && args.contains("options") ? args["options"] : args;
  DialogRequest request;
  request.kind = kind;
  if (options.is_null()) return request;
  if (!options.is_object())
    return std::unexpected("invalid args `options` for command `" + command +
                           "`: expected an object");
  const auto flag = [&](const char* key) -> std::expected<bool, std::string> {
    if (!options.contains(key) || options[key].is_null()) return false;
    if (!options[key].is_boolean())
      return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command +
                             "`: expected a boolean");
    return options[key].get<bool>();
  };
  const auto text = [&](const char* key) -> std::expected<std::string, std::string> {
    if (!options.contains(key) || options[key].is_null()) return std::string();
    if (!options[key].is_string())
      return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command +
                             "`: expected a string");
    return options[key].get<std::string>();
  };
  auto directory = flag("directory");
  if (!directory) return std::unexpected(directory.error());
  auto multiple = flag("multiple");
  if (!multiple) return std::unexpected(multiple.error());
  auto title = text("title");
  if (!title) return std::unexpected(title.error());
  auto default_path = text("defaultPath");
  if (!default_path) return std::unexpected(default_path.error());
  request.directory = kind == DialogKind::Open && *directory;
  request.multiple = kind == DialogKind::Open && *multiple;
  request.title = *title;
  request.default_path = *default_path;
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      DialogFilter filter;
      filter.name = f.value("name", std::string());
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string() && !e.get<std::string>().empty())
            filter.extensions.push_back(e.get<std::string>());
      if (!filter.extensions.empty()) request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

nlohmann::json test_dialog_answer(const DialogRequest& request, std::string_view switch_value,
                                  std::size_t index) {
  std::vector<std::string> paths = app::test_dialog_entry(switch_value, index);
  if (paths.empty()) return nullptr;
  if (request.multiple) return paths;
  return paths.front();
}

void open_file_dialog(DialogKind kind, const nlohmann::json& args,
                      std::function<void(app::CommandResult)> respond) {
  auto request = read_dialog_request(kind, args);
  if (!request) {
    respond(std::unexpected(request.error()));
    return;
  }
  if (const auto answers = test_dialog_switch()) {
    respond(
        nlohmann::ordered_json(test_dialog_answer(*request, *answers, g_test_dialogs_answered++)));
    return;
  }
  start_chooser(std::move(*request), std::move(respond));
}

bool cancel_file_dialog(std::uint64_t id) {
  if (!g_choosers.contains(id)) return false;
  finish_run(id, nlohmann::ordered_json(nullptr), ChooserProcess::Killed);
  return true;
}

void end_file_dialogs() {
  while (!g_choosers.empty())
    finish_run(g_choosers.begin()->first, nlohmann::ordered_json(nullptr), ChooserProcess::Killed);
}

}  // namespace corvak::host
