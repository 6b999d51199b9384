#pragma once
// What the host's parts share: the main window and view, the page's menu
// description, the media endpoint. Everything here lives on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/asset_protocol.h"
#include "app/command_call.h"
#include "app/file_dialog.h"
#include "dil_kaydi/ui_language.h"
#include "lib/media_server.h"

namespace corvak::host {

inline constexpr const char* kPageScheme = "corvak";
inline constexpr const char* kFileScheme = "asset";
inline constexpr const char* kPageOrigin = "corvak://localhost";
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kGuideLabel = "kilavuz";

struct Host {
  std::shared_ptr<app::App> app;
  std::unique_ptr<lib::MediaServer> media;
  app::PolicyDirectives policy;
  app::LocalFileScope file_scope;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  // The web view over the native player's GL area.
  GtkWidget* overlay = nullptr;
  GtkWidget* player_area = nullptr;
  bool player_visible = false;
  std::string page_background;  // the theme's colour behind the page
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accels = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* guide_window = nullptr;
  WebKitWebView* guide_view = nullptr;
  GtkCssProvider* css = nullptr;
  nlohmann::json menu_description;
  bool automation = false;
  int exit_code = 0;
  bool quitting = false;
};

Host& host();

// schemes.cpp
void register_schemes(WebKitWebContext* context);
// bridge.cpp
// Commands come only from the main window while it shows our own page: the
// guide and anything the view was led to elsewhere get none.
bool accepts_commands_from(std::string_view window_label, std::string_view uri);
// The text reply of a command's answer, as the page's bridge script reads it.
std::string answer_text(const app::CommandResult& result);
// A hold on a GBytes: copies share it, the last one lets it go.
class HeldBytes {
 public:
  explicit HeldBytes(GBytes* adopted) : bytes_(adopted) {}
  HeldBytes(const HeldBytes& other) : bytes_(g_bytes_ref(other.bytes_)) {}
  HeldBytes(HeldBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
  HeldBytes& operator=(const HeldBytes&) = delete;
  HeldBytes& operator=(HeldBytes&&) = delete;
  ~HeldBytes() {
    if (bytes_) g_bytes_unref(bytes_);
  }
  GBytes* get() const { return bytes_; }

 private:
  GBytes* bytes_;
};
// The same reply as the bytes handed to the page (a ready-written answer's
// own, taken out of it).
HeldBytes reply_text(app::CommandResult result);
WebKitUserContentManager* make_bridge_content_manager();
void connect_bridge(WebKitUserContentManager* manager, WebKitWebView* view);
void deliver_event(const std::string& name, const nlohmann::ordered_json& payload);
void deliver_channel_message(std::uint64_t channel, std::string_view message_json);
// A run of a long answer held for the page (a path under /__yanit/ of the
// page scheme): served, once, and true; any other path is left alone.
bool serve_held_run(WebKitURISchemeRequest* request, std::string_view path);
// desktop_services.cpp
// The desktop's colour-scheme preference (the settings portal, else GNOME's
// key): true dark, false light, none without a preference.
std::optional<bool> desktop_prefers_dark();
// Calls `changed` on the main thread whenever the portal reports a new scheme.
void watch_desktop_colour_scheme(void (*changed)());
// The GTK clipboard as the file clipboard of `dosyalari_panoya_kopyala`.
void install_file_clipboard();
// menus.cpp
void install_default_menu();
std::expected<nlohmann::json, std::string> install_page_menu(const nlohmann::json& description);
std::expected<nlohmann::json, std::string> popup_context_menu(const std::string& kind);
std::optional<int> retitle_edit_menu(UiLanguage language);
std::string keyboard_diagnosis();
// Test hook: activates the menu bar's item of that id as a click on it would.
std::expected<nlohmann::json, std::string> activate_menu_item(const std::string& id);
// drops.cpp
void accept_file_drops(WebKitWebView* view);
// dialogs.cpp
enum class DialogKind { Open, Save };
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  bool directory = false;  // open only
  bool multiple = false;   // open only
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
};
// The page's dialog options ({options: {directory, multiple, title,
// defaultPath, filters}}); a wrongly typed member is refused.
std::expected<DialogRequest, std::string> read_dialog_request(DialogKind kind,
                                                              const nlohmann::json& args);
// What the test switch answers for the `index`-th dialog: its ";"-entry split
// at ":", the first path alone unless `multiple`; null (cancelled) for an
// empty or missing entry.
nlohmann::json test_dialog_answer(const DialogRequest& request, std::string_view switch_value,
                                  std::size_t index);
// Shows the chooser in a process of its own (or, under CORVAK_TEST_HOOKS=1
// with CORVAK_TEST_DIALOG, answers from the switch) and calls `respond` once,
// on the main thread, with the chosen path, the list of paths, or null when
// cancelled; a chooser that ended without answering is a failure.
void open_file_dialog(DialogKind kind, const nlohmann::json& args,
                      std::function<void(app::CommandResult)> respond);
// Ends the chooser of that id, which answers as cancelled; false when no
// such chooser runs (it answered already).
bool cancel_file_dialog(std::uint64_t id);
// Ends every chooser still open, each answering as cancelled (at quit).
void end_file_dialogs();
// The file dialogs the commands reach through lib::save_file_dialog.
std::shared_ptr<app::FileDialogs> make_gtk_file_dialogs();
// window_icon.cpp
void apply_app_icon(GtkWindow* main_window);
// host.cpp
void request_quit(std::optional<int> code);
std::expected<nlohmann::json, std::string> open_guide_window(const nlohmann::json& args);
std::expected<nlohmann::json, std::string> focus_window(const nlohmann::json& args);

}  // namespace corvak::host
