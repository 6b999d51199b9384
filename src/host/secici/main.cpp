// corvak-dosya-secici: the window's folder and file chooser, run in a process
// of its own. A GTK chooser looks at every mounted volume as it builds its
// places list, and at the folder it opens in; on a card or share that stopped
// answering that look waits in the kernel without end. Here it waits alone:
// the window goes on, says so, and can end this process.
//
// Reads one JSON request line on stdin:
//   {"tur": "ac"|"kaydet", "klasor": bool, "coklu": bool, "baslik": "...",
//    "varsayilan": "...", "suzgecler": [{"ad": "...", "uzantilar": ["mp4"]}],
//    "pencere": <X window of the parent, 0 for none>}
// and writes JSON lines on stdout: {"gorundu": true} once the chooser is on
// the screen and every half second after while it answers, then {"secilen": [paths]} or {"secilen":
// null} (cancelled).
//   corvak-dosya-secici --ebeveyn=PID
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <sys/prctl.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void say(const json& line) {
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

// GTK matches patterns case-sensitively; camera files come in both cases.
std::string any_case_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u))
      pattern += std::string("[") + static_cast<char>(std::tolower(u)) +
                 static_cast<char>(std::toupper(u)) + "]";
    else
      pattern += c;
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const json& f : filters) {
    if (!f.is_object() || !f.contains("uzantilar") || !f["uzantilar"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("ad", std::string()).c_str());
    for (const json& e : f["uzantilar"])
      if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The folder (and for a save, the name) the chooser opens with. These looks
// may wait on the volume of the given path: this process is there for that.
void apply_default_path(GtkFileChooser* chooser, const std::string& given_text, bool save) {
  if (given_text.empty()) return;
  const fs::path given(given_text);
  std::error_code ec;
  if (fs::is_directory(given, ec)) {
    gtk_file_chooser_set_current_folder(chooser, given.c_str());
    return;
  }
  if (save) {
    if (given.has_parent_path() && fs::is_directory(given.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
    if (given.has_filename()) gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
    return;
  }
  if (fs::exists(given, ec)) gtk_file_chooser_set_filename(chooser, given.c_str());
}

json chosen_paths(GtkFileChooser* chooser) {
  json paths = json::array();
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    gchar* path = g_file_get_path(G_FILE(it->data));
    // A place without a local path (a network location) cannot be worked on.
    if (path) paths.push_back(path);
    g_free(path);
  }
  g_slist_free_full(files, g_object_unref);
  if (paths.empty()) return nullptr;
  return paths;
}

// Kept above the window it was opened for, as a dialog of that window is.
void stay_above(GtkWidget* dialog, unsigned long parent_window) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gtk_widget_get_display(dialog);
  if (parent_window == 0 || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* parent = gdk_x11_window_foreign_new_for_display(display, parent_window);
  if (!parent) return;
  gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent);
  g_object_unref(parent);
#else
  (void)dialog;
  (void)parent_window;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the application that started it, even one killed outright.
  pid_t parent = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--ebeveyn=")) parent = static_cast<pid_t>(std::atol(argv[i] + 10));
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (parent <= 0 || ::getppid() != parent) return 3;

  std::string line;
  if (!std::getline(std::cin, line)) return 2;
  const json request = json::parse(line, nullptr, false);
  if (!request.is_object()) return 2;
  if (!gtk_init_check(&argc, &argv)) return 4;

  const bool save = request.value("tur", std::string()) == "kaydet";
  const bool folder = !save && request.value("klasor", false);
  const std::string title = request.value("baslik", std::string());
  // The buttons in GTK's own words, as its dialogs word them in the user's language.
  const auto gtk_word = [](const char* text) { return g_dgettext("gtk30", text); };
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), nullptr,
                                                  save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                  : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  gtk_word("_Cancel"), GTK_RESPONSE_CANCEL,
                                                  gtk_word(save     ? "_Save"
                                                           : folder ? "_Select"
                                                                    : "_Open"),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, !save && request.value("coklu", false));
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, request.value("suzgecler", json::array()));
  apply_default_path(chooser, request.value("varsayilan", std::string()), save);

  const unsigned long parent_window = request.value("pencere", 0ul);
  g_signal_connect(dialog, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer window) {
                     stay_above(w, reinterpret_cast<unsigned long>(window));
                   }),
                   reinterpret_cast<gpointer>(parent_window));
  // Said again every half second while the chooser's loop turns: a chooser
  // that stops turning (led into a volume that does not answer) falls silent,
  // and the window offers to end it.
  g_signal_connect(dialog, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     static bool beating = false;
                     say({{"gorundu", true}});
                     if (!std::exchange(beating, true))
                       g_timeout_add(
                           500,
                           [](gpointer) -> gboolean {
                             say({{"gorundu", true}});
                             return G_SOURCE_CONTINUE;
                           },
                           nullptr);
                     return FALSE;
                   }),
                   nullptr);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  say({{"secilen", response == GTK_RESPONSE_ACCEPT ? chosen_paths(chooser) : json(nullptr)}});
  gtk_widget_destroy(dialog);
  return 0;
}
