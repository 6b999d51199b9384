// The command bridge: the page calls window.__CORVAK_IPC__.invoke, which
// posts {cmd, args} to the script message handler "corvak"; the answer goes
// back as the message's reply. Events and channel messages from any thread,
// and the answers, go through one queue drained on the main thread, so the
// page sees them in the order they were made: whatever a command emitted or
// sent on a channel before it answered arrives before its answer.
//
// A long array answer (the library's listing) is not handed over as one
// text: the reply names it by a one-time token, and the page fetches its
// runs of whole elements side by side from the page scheme, each an array
// the page's JSON reader takes straight from the bytes, while the window is
// still handing over the next. A reply's text would be made a JavaScript
// string in this process first, then copied to the page's: one
// eighty-megabyte text held the window's main thread for most of a second,
// and its strings kept this process hundreds of megabytes larger.
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/answer_parts.h"
#include "app/answer_text.h"
#include "app/dispatcher.h"
#include "app/page_channel.h"
#include "app/threads.h"
#include "host/host_internal.h"
#include "lib/strict_arguments.h"
#include "runtime/log.h"
#include "runtime/random_hex.h"

namespace corvak::host {
namespace {

constexpr const char* kBridgeScript = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvak;
  if (!handler || window.__CORVAK_IPC__) return;
  const listeners = new Map();
  const channels = new Map();
  let next = 1;
  const pageBytes = (raw) => {
    if (ArrayBuffer.isView(raw)) return Uint8Array.from(raw);
    const bytes = new Uint8Array(raw ? Object.keys(raw).length : 0);
    for (let i = 0; i < bytes.length; i++) bytes[i] = raw[i];
    return bytes;
  };
  const call = (command, args) => handler.postMessage(JSON.stringify({ cmd: command, args: args ?? {} }));
  // Every run asked at once, so the window hands over the next while the
  // page reads one; each is read from its bytes, never held as text, and
  // its elements go straight into the one array.
  const readRun = async (token, i) => {
    const response = await fetch('/__yanit/' + token + '/' + i);
    if (!response.ok) throw 'the answer is no longer held';
    return response.json();
  };
  const joinRuns = async ({ token, n }) => {
    const asked = Array.from({ length: n }, (_, i) => readRun(token, i));
    // Each failure is caught here; the first one in order is thrown below.
    for (const run of asked) run.catch(() => {});
    const rows = [];
    for (let i = 0; i < n; i++) {
      const run = await asked[i];
      asked[i] = null;
      for (const row of run) rows.push(row);
    }
    return rows;
  };
  const ipc = {
    async invoke(command, args) {
      const raw = await call(command, args);
      // A bytes answer (a hover frame) is a typed array, not JSON text. The
      // reply reaches the page serialized, as an object of indexed bytes.
      if (typeof raw !== 'string') return pageBytes(raw);
      const answer = JSON.parse(raw);
      if ('err' in answer) throw answer.err;
      if ('runs' in answer) return joinRuns(answer.runs);
      return answer.ok;
    },
    async listen(event, fn) {
      const id = next++;
      listeners.set(id, { event, fn });
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
    },
    openChannel(fn) {
      const id = next++;
      channels.set(id, fn);
      return id;
    },
    closeChannel(id) {
      channels.delete(id);
    },
    mediaBase: __MEDIA_BASE__,
    mediaUrl(path) {
      return this.mediaBase + String(path).split('/').map(encodeURIComponent).join('/');
    },
    fileUrl(path) {
      return 'asset://localhost' + String(path).split('/').map(encodeURIComponent).join('/');
    },
    __deliver(event, payload) {
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        try { l.fn({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
    __channel(id, message) {
      const fn = channels.get(id);
      if (fn) fn(message);
    },
  };
  Object.defineProperty(window, '__CORVAK_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
})();)js";

std::mutex g_queue_mutex;
std::deque<std::function<void()>> g_queue;
bool g_drain_scheduled = false;

gboolean drain_queue(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard l(g_queue_mutex);
    batch.swap(g_queue);
    g_drain_scheduled = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

// Runs `task` on the main thread after everything queued before it.
void enqueue(std::function<void()> task) {
  std::lock_guard l(g_queue_mutex);
  g_queue.push_back(std::move(task));
  if (!g_drain_scheduled) {
    g_drain_scheduled = true;
    // Always queued, even on the main thread: the lock is held here. Ahead
    // of redraws, which a playing native picture keeps pending all the time,
    // and of the page's next messages: a command of the window's that waits
    // for the catalogue would otherwise keep what is ready for the page (the
    // library's first rows) waiting behind each one the page sent meanwhile.
    g_idle_add_full(G_PRIORITY_DEFAULT - 10, drain_queue, nullptr, nullptr);
  }
}

void run_in_page(std::string script) {
  enqueue([script = std::move(script)] {
    if (host().view) {
      webkit_web_view_evaluate_javascript(host().view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Main thread only: how many pages the main view has begun to load.
std::uint64_t g_page_loads = 0;

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::uint64_t page_load = 0;  // the page that asked
};

void finish_reply(PendingReply pending, JSCValue* value) {
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// A reply's text kept alive until JavaScriptCore has read it.
template <typename Text>
HeldBytes reply_bytes(Text text) {
  auto* kept = new Text(std::move(text));
  return HeldBytes(g_bytes_new_with_free_func(
      kept->data(), kept->size(), [](gpointer p) { delete static_cast<Text*>(p); }, kept));
}

// Main thread only. Given with its length, the text is read once as UTF-8
// (a C string would be measured and widened first).
void send_text_reply(PendingReply pending, const HeldBytes& text) {
  finish_reply(pending, jsc_value_new_string_from_bytes(pending.context, text.get()));
}

// Main thread only.
void send_reply(PendingReply pending, const app::CommandResult& result) {
  if (result && result->is_binary() && !app::is_json_text(*result)) {
    const auto& bytes = result->get_binary();
    JSCValue* array =
        jsc_value_new_typed_array(pending.context, JSC_TYPED_ARRAY_UINT8, bytes.size());
    gsize length = 0;
    if (auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, &length)))
      std::copy_n(bytes.begin(), std::min<std::size_t>(length, bytes.size()), data);
    finish_reply(pending, array);
    return;
  }
  send_text_reply(pending, reply_bytes(answer_text(result)));
}

// Main thread only. A long answer, once handed over, leaves its text and
// the pieces it was written from free inside malloc's arenas, which keep
// them from the system: after a library's listing, hundreds of megabytes of
// an idle window. They go back a moment later, off the main thread, once
// for a burst of answers.
bool g_trim_pending = false;

gboolean trim_freed_memory(gpointer) {
  g_trim_pending = false;
  (void)app::spawn_detached("bellek-iadesi", [] { malloc_trim(0); });
  return G_SOURCE_REMOVE;
}

void give_back_memory_soon() {
  if (g_trim_pending) return;
  g_trim_pending = true;
  g_timeout_add(1000, trim_freed_memory, nullptr);
}

// Shorter answers travel whole: splitting them gains nothing.
constexpr std::size_t kRunsFromBytes = std::size_t{1} << 20;
constexpr std::size_t kRunBytes = std::size_t{4} << 20;
constexpr std::size_t kMostRuns = 32;

// A long answer's text until the page has asked for each of its runs once.
struct HeldAnswer {
  HeldBytes text;
  std::vector<app::ReplyRun> runs;
  std::vector<bool> sent;
  std::size_t left = 0;
};
// Main thread only. Emptied whenever the main view loads a page, so what the
// page before asked for and never read is let go.
std::unordered_map<std::string, HeldAnswer> g_held_answers;

// Main thread only.
void hold_runs(PendingReply pending, std::string token, HeldAnswer held) {
  // The page that asked is gone: nobody would come for the runs.
  if (pending.page_load != g_page_loads) return send_text_reply(pending, held.text);
  nlohmann::json marker{{"runs", {{"token", token}, {"n", held.runs.size()}}}};
  held.left = held.runs.size();
  held.sent.assign(held.runs.size(), false);
  g_held_answers.emplace(std::move(token), std::move(held));
  send_text_reply(pending, reply_bytes(dump(marker)));
}

// The page's address of a held answer's run: /__yanit/<token>/<index>.
constexpr std::string_view kRunPath = "/__yanit/";

// Main thread only. Each run of a held answer goes out once, to the main
// view, as a JSON array of its elements; anything else asked for is a 404.
void send_run(WebKitURISchemeRequest* request, std::string_view path) {
  path.remove_prefix(kRunPath.size());
  const auto slash = path.find('/');
  const std::string token(path.substr(0, slash));
  std::size_t i = 0;
  const std::string_view index = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  const auto [end, failed] = std::from_chars(index.data(), index.data() + index.size(), i);
  const auto held = g_held_answers.find(token);
  const bool found =
      !index.empty() && failed == std::errc() && end == index.data() + index.size() &&
      webkit_uri_scheme_request_get_web_view(request) == host().view &&
      held != g_held_answers.end() && i < held->second.runs.size() && !held->second.sent[i];
  GInputStream* stream = g_memory_input_stream_new();
  gint64 length = 0;
  if (found) {
    HeldAnswer& answer = held->second;
    const app::ReplyRun run = answer.runs[i];
    // The run's bytes are not copied: the stream holds the answer's text
    // until the page has read them.
    static const HeldBytes opening(g_bytes_new_static("[", 1));
    static const HeldBytes closing(g_bytes_new_static("]", 1));
    const HeldBytes bytes(
        g_bytes_new_from_bytes(answer.text.get(), run.begin, run.end - run.begin));
    auto* memory = G_MEMORY_INPUT_STREAM(stream);
    g_memory_input_stream_add_bytes(memory, opening.get());
    g_memory_input_stream_add_bytes(memory, bytes.get());
    g_memory_input_stream_add_bytes(memory, closing.get());
    length = static_cast<gint64>(run.end - run.begin + 2);
    answer.sent[i] = true;
    if (--answer.left == 0) {
      g_held_answers.erase(held);
      give_back_memory_soon();
    }
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
  webkit_uri_scheme_response_set_content_type(response, found ? "application/json" : "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// From the thread that answers: the text is made there, so a large answer
// does not hold up the window's main thread (nor the page's drawing).
void queue_reply(PendingReply pending, app::CommandResult result) {
  if (result && result->is_binary() && !app::is_json_text(*result)) {
    enqueue([pending, result = std::move(result)] { send_reply(pending, result); });
    return;
  }
  // The answer's value is let go here; a ready-written text moves on as it is.
  auto text = reply_text(std::move(result));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(text.get(), &size));
  if (size >= kRunsFromBytes) {
    auto runs = app::array_reply_runs(std::string_view(data, size),
                                      std::clamp<std::size_t>(size / kRunBytes, 2, kMostRuns));
    auto token = runs.empty() ? std::expected<std::string, std::string>() : random_hex_128();
    if (!runs.empty() && token) {
      enqueue(
          [pending, token = std::move(*token), held = HeldAnswer{text, std::move(runs), {}, 0}] {
            hold_runs(pending, token, held);
          });
      return;
    }
  }
  enqueue([pending, long_answer = size >= kRunsFromBytes, text = std::move(text)] {
    send_text_reply(pending, text);
    if (long_answer) give_back_memory_soon();
  });
}

// The test hook's long answer: elements whose texts hold every character
// that ends an element or a string, escaped or not.
app::CommandResult test_long_answer(std::size_t count) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back({{"i", i},
                    {"ad", "ışık,]} \"\\\"" + std::to_string(i)},
                    {"ic", {i, {{"x", "],["}}}},
                    {"n", nullptr}});
  }
  return rows;
}

void forget_held_answers(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  ++g_page_loads;
  if (!g_held_answers.empty()) give_back_memory_soon();
  g_held_answers.clear();
}

// Commands of the window itself, which the logic's table does not hold.
std::optional<app::CommandResult> window_command(const std::string& name,
                                                 const nlohmann::json& args) {
  if (name == "uygulama_menusu") return install_page_menu(args.value("menu", nlohmann::json()));
  if (name == "baglam_menusu_ac") return popup_context_menu(args.value("tur", std::string()));
  if (name == "plugin:webview|create_webview_window") return open_guide_window(args);
  if (name == "plugin:window|set_focus") return focus_window(args);
  if (name == "dosya_secici_vazgec") {
    // The user gives up on a chooser that waits for a volume: it is ended,
    // and the page's dialog call answers as cancelled.
    const auto id = args.find("kimlik");
    if (id == args.end() || !id->is_number_unsigned())
      return std::unexpected(std::string(
          "invalid args `kimlik` for command `dosya_secici_vazgec`: expected a number"));
    return nlohmann::json(cancel_file_dialog(id->get<std::uint64_t>()));
  }
  if (name.starts_with("plugin:"))
    return std::unexpected("Command " + name + " not allowed by ACL");
  if (name == "__menu_ogesi" && std::getenv("CORVAK_TEST_HOOKS"))
    return activate_menu_item(args.value("id", std::string()));
  if (name == "__deneme_olaylari" && std::getenv("CORVAK_TEST_HOOKS")) {
    // Test hook: events emitted from a worker thread, to prove their order.
    const int count = args.value("sayi", 0);
    auto app = host().app;
    (void)app::spawn_detached("deneme-olaylari", [app, count] {
      for (int i = 0; i < count; ++i) app->emit("deneme-olayi", {{"sira", i}});
    });
    return nlohmann::json(nullptr);
  }
  return std::nullopt;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer view_ptr) {
  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), g_page_loads};
  auto* view = static_cast<WebKitWebView*>(view_ptr);
  gchar* raw = jsc_value_to_string(value);
  const std::string text = raw ? raw : "";
  g_free(raw);
  auto message = nlohmann::json::parse(text, nullptr, false);
  const std::string name =
      message.is_object() && message.contains("cmd") && message["cmd"].is_string()
          ? message["cmd"].get<std::string>()
          : std::string();
  const char* uri = webkit_web_view_get_uri(view);
  const char* label = view == host().view         ? kMainLabel
                      : view == host().guide_view ? kGuideLabel
                                                  : "";
  if (!accepts_commands_from(label, uri ? uri : "") || name.empty()) {
    write_log_line(kLogWarning, "komut reddedildi: " + name + " (" + (uri ? uri : "?") + ")");
    send_reply(pending, std::unexpected("Command " + name + " not allowed by ACL"));
    return TRUE;
  }
  nlohmann::json args = message.value("args", nlohmann::json::object());
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
    open_file_dialog(
        name == "plugin:dialog|open" ? DialogKind::Open : DialogKind::Save, args,
        [pending](app::CommandResult result) { queue_reply(pending, std::move(result)); });
    return TRUE;
  }
  if (std::getenv("CORVAK_TEST_HOOKS") && name == "__deneme_uzun_yanit") {
    // Test hook: a long array answer of known elements, written on a worker
    // thread as the listing's is, between two events.
    const auto sayi = args.find("sayi");
    const std::size_t count =
        sayi != args.end() && sayi->is_number_unsigned() ? sayi->get<std::size_t>() : 0;
    auto app = host().app;
    (void)app::spawn_detached("deneme-uzun-yanit", [pending, count, app] {
      app->emit("deneme-uzun-yanit", {{"sira", "once"}});
      queue_reply(pending, test_long_answer(count));
      app->emit("deneme-uzun-yanit", {{"sira", "sonra"}});
    });
    return TRUE;
  }
  if (auto answered = window_command(name, args)) {
    send_reply(pending, *answered);
    return TRUE;
  }
  if (auto refused = lib::strict_argument_refusal(name, text)) {
    send_reply(pending, std::unexpected(*refused));
    return TRUE;
  }
  app::CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.window = kMainLabel;
  call.app = host().app;
  call.respond = app::Responder([pending](app::CommandResult result) {
    // Behind the events and channel messages the command made before answering.
    queue_reply(pending, std::move(result));
  });
  if (std::getenv("CORVAK_TEST_HOOKS") && call.name == app::kChannelTestHook) {
    app::run_channel_test_hook(std::move(call));
    return TRUE;
  }
  app::dispatch_or_reject(std::move(call));
  return TRUE;
}

}  // namespace

// The answer's text, as the page reads it. Ordered, so the answer reaches the
// page with its members as written; the value is written in place rather than
// copied into a wrapper (a library listing is a hundred thousand rows).
std::string answer_text(const app::CommandResult& result) {
  std::string text = result ? "{\"ok\":" : "{\"err\":";
  if (result)
    app::append_answer_json_text(*result, text);
  else
    app::append_answer_json_text(nlohmann::ordered_json(result.error()), text);
  text += '}';
  return text;
}

// A ready-written answer already holds the whole reply.
HeldBytes reply_text(app::CommandResult result) {
  if (result && app::is_json_text(*result)) return reply_bytes(app::take_json_text_reply(*result));
  return reply_bytes(answer_text(result));
}

bool serve_held_run(WebKitURISchemeRequest* request, std::string_view path) {
  if (!path.starts_with(kRunPath)) return false;
  send_run(request, path);
  return true;
}

bool accepts_commands_from(std::string_view window_label, std::string_view uri) {
  return window_label == kMainLabel && uri.starts_with(std::string(kPageOrigin) + "/");
}

WebKitUserContentManager* make_bridge_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string script = kBridgeScript;
  const std::string base = host().media ? nlohmann::json(host().media->base()).dump() : "''";
  script.replace(script.find("__MEDIA_BASE__"), 14, base);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "corvak",
                                                                         nullptr);
  return manager;
}

void connect_bridge(WebKitUserContentManager* manager, WebKitWebView* view) {
  g_signal_connect(manager, "script-message-with-reply-received::corvak", G_CALLBACK(on_message),
                   view);
  g_signal_connect(view, "load-changed", G_CALLBACK(forget_held_answers), nullptr);
}

void deliver_event(const std::string& name, const nlohmann::ordered_json& payload) {
  run_in_page("window.__CORVAK_IPC__ && window.__CORVAK_IPC__.__deliver(" + dump(name) + "," +
              payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");");
}

void deliver_channel_message(std::uint64_t channel, std::string_view message_json) {
  std::string script = "window.__CORVAK_IPC__ && window.__CORVAK_IPC__.__channel(";
  script += std::to_string(channel);
  script += ',';
  script += message_json;
  script += ");";
  run_in_page(std::move(script));
}

}  // namespace corvak::host
