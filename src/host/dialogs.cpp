// The page's file dialogs, opened for `plugin:dialog|open` and
// `plugin:dialog|save` over GtkFileChooserNative (the desktop portal's
// chooser where one runs). The answer comes from the dialog's response
// signal, so the main loop keeps turning while the dialog is up.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string_view>

#include "app/file_dialog.h"
#include "app/window_side.h"
#include "host/host_internal.h"

namespace corvak::host {
namespace {

namespace fs = std::filesystem;

// Which entry of the test switch the next dialog takes.
std::size_t g_test_dialogs_answered = 0;

std::optional<std::string> test_dialog_switch() {
  const char* hooks = std::getenv("CORVAK_TEST_HOOKS");
  if (!hooks || std::string_view(hooks) != "1") return std::nullopt;
  const char* answers = std::getenv("CORVAK_TEST_DIALOG");
  if (!answers) return std::nullopt;
  return std::string(answers);
}

struct PendingDialog {
  GtkFileChooserNative* chooser;
  DialogRequest request;
  std::function<void(app::CommandResult)> respond;
};

nlohmann::json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    gchar* path = g_file_get_path(G_FILE(it->data));
    // A place without a local path (a network location) cannot be worked on.
    if (path) paths.emplace_back(path);
    g_free(path);
  }
  g_slist_free_full(files, g_object_unref);
  if (paths.empty()) return nullptr;
  if (multiple) return paths;
  return paths.front();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT)
    answer = chosen_paths(GTK_FILE_CHOOSER(dialog),
                          pending->request.multiple && pending->request.kind == DialogKind::Open);
  auto respond = std::move(pending->respond);
  g_object_unref(pending->chooser);
  delete pending;
  respond(nlohmann::ordered_json(answer));
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const DialogFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // GTK matches patterns case-sensitively; camera files come in both cases.
      std::string pattern = "*.";
      for (char c : ext) {
        if (std::isalpha(static_cast<unsigned char>(c)))
          pattern += std::string("[") + static_cast<char>(std::tolower(c)) +
                     static_cast<char>(std::toupper(c)) + "]";
        else
          pattern += c;
      }
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void apply_default_path(GtkFileChooser* chooser, const DialogRequest& request) {
  if (request.default_path.empty()) return;
  const fs::path given(request.default_path);
  std::error_code ec;
  if (fs::is_directory(given, ec)) {
    gtk_file_chooser_set_current_folder(chooser, given.c_str());
    return;
  }
  if (request.kind == DialogKind::Save) {
    if (given.has_parent_path() && fs::is_directory(given.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
    if (given.has_filename()) gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
    return;
  }
  if (fs::exists(given, ec)) gtk_file_chooser_set_filename(chooser, given.c_str());
}

// The commands' save panel: shown on the main thread through the page's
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
  const bool save = kind == DialogKind::Save;
  const GtkFileChooserAction action = save                 ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request->title.empty() ? nullptr : request->title.c_str(),
      host().window ? GTK_WINDOW(host().window) : nullptr, action, nullptr, nullptr);
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(as_chooser, request->multiple);
  gtk_file_chooser_set_local_only(as_chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  add_filters(as_chooser, request->filters);
  apply_default_path(as_chooser, *request);
  auto* pending = new PendingDialog{chooser, *request, std::move(respond)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace corvak::host
