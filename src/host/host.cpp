#include "host/host.h"
#include "app_services/service_address.h"
#include "app_services/update_constants.h"
#include "lib/exit_hooks.h"
#include "makine/first_count_gate.h"

#include <libnotify/notify.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/end_process.h"
#include "app/file_dialog.h"
#include "app/main_thread.h"
#include "app/panic_hook.h"
#include "app/restart.h"
#include "app/run_markers.h"
#include "app/window_side.h"
#include "app/window_theme.h"
#include "db/catalogue_open.h"
#include "dil_kaydi/native_language.h"
#include "host/host_internal.h"
#include "host/yerel_yuzey.h"
#include "komut/yerel_oynatici.h"
#include "lib/exit.h"
#include "lib/process_start.h"
#include "lib/startup.h"
#include "lib/window_state.h"
#include "makine/snapshot.h"
#include "platform/child_starter.h"
#include "platform/desk_feedback.h"
#include "platform/desktop_open.h"
#include "platform/launcher_progress.h"
#include "platform/volumes.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "yerel_oynatici/halka.h"

namespace corvak::host {
namespace fs = std::filesystem;

Host& host() {
  static Host instance;
  return instance;
}

namespace {

constexpr int kInitialWidth = 1280, kInitialHeight = 800;
constexpr int kMinimumWidth = lib::kMinimumWindowWidth, kMinimumHeight = lib::kMinimumWindowHeight;
constexpr std::string_view kDesktopEntry = "corvak.desktop";

std::string page_address(std::string_view page) {
  return std::string(kPageOrigin) + "/" + std::string(page);
}

// Alerts before the page exists; CORVAK_TEST_DESKTOP=log writes them to the log instead.
void show_alert(const NativeAlertText& text) {
  const char* mode = std::getenv("CORVAK_TEST_DESKTOP");
  if (mode && std::strcmp(mode, "log") == 0) {
    write_log_line(kLogInfo, "uyarı penceresi: " + text.title + " — " + text.body);
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(host().window ? GTK_WINDOW(host().window) : nullptr, GTK_DIALOG_MODAL,
                             text.critical ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING,
                             GTK_BUTTONS_NONE, "%s", text.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.body.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), text.button.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

lib::StartupAlerts window_alerts() {
  return {
      .already_open = [] { show_alert(already_open_alert_text(current_ui_language())); },
      .catalogue_error =
          [](bool newer) { show_alert(catalog_error_alert_text(current_ui_language(), newer)); },
      .fatal = [](const std::string&) { show_alert(fatal_alert_text(current_ui_language())); },
  };
}

// .window-state.json: the main window's size and position at the last exit.
void restore_window_state(GtkWindow* window) {
  const lib::RestoredWindow state = lib::read_window_state(app_support_dir());
  if (state.size) gtk_window_set_default_size(window, state.size->first, state.size->second);
  if (state.position) gtk_window_move(window, state.position->first, state.position->second);
}

void save_window_state(GtkWindow* window) {
  lib::WindowGeometry g;
  gtk_window_get_size(window, &g.width, &g.height);
  gtk_window_get_position(window, &g.x, &g.y);
  lib::write_window_state(app_support_dir(), g);
}

// The view paints the theme's colour behind the page, except while the
// native player shows under it: then the page's own see-through rectangle
// must reach the picture.
void apply_page_background() {
  Host& h = host();
  if (!h.view) return;
  GdkRGBA rgba{0, 0, 0, 0};
  if (!h.player_visible && !h.page_background.empty())
    (void)gdk_rgba_parse(&rgba, h.page_background.c_str());
  webkit_web_view_set_background_color(h.view, &rgba);
}

class GtkThemedWindow final : public app::ThemedWindow {
 public:
  std::expected<void, std::string> set_appearance(app::ThemeMode mode) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::unexpected(std::string("GTK ayarları yok"));
    if (mode == app::ThemeMode::System) {
      // Following the system is following the desktop's colour scheme; GTK's
      // own default knows nothing of it.
      if (const auto dark = desktop_prefers_dark()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", *dark, nullptr);
      } else {
        gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
      }
    } else {
      g_object_set(settings, "gtk-application-prefer-dark-theme", mode == app::ThemeMode::Dark,
                   nullptr);
    }
    return {};
  }
  std::expected<bool, std::string> effective_dark() override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::unexpected(std::string("GTK ayarları yok"));
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
  }
  bool set_window_background(std::string_view colour) override {
    const std::string css = "window.corvak-main { background-color: " + std::string(colour) + "; }";
    return gtk_css_provider_load_from_data(host().css, css.c_str(), -1, nullptr);
  }
  void set_web_view_background(std::string_view colour) override {
    host().page_background = std::string(colour);
    apply_page_background();
  }
};

class GtkWindowSide final : public app::WindowSide {
 public:
  bool post_to_main(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return true;
  }
  std::optional<bool> main_window_focused() override {
    if (!host().window) return std::nullopt;
    return focused.load();
  }
  bool show_notification(const std::string& id, const std::string& title,
                         const std::string& body) override {
    if (!notify_is_initted() && !notify_init("Corvak")) return false;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_set_hint(n, "x-corvak-id", g_variant_new_string(id.c_str()));
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    if (error) {
      write_log_line(kLogWarning, std::string("bildirim gösterilemedi: ") + error->message);
      g_error_free(error);
    }
    g_object_unref(n);
    return shown;
  }
  std::optional<int> retitle_edit_menu(UiLanguage language) override {
    return host::retitle_edit_menu(language);
  }
  std::string keyboard_diagnosis() override { return host::keyboard_diagnosis(); }

  std::atomic<bool> focused{false};
};

std::shared_ptr<GtkWindowSide> g_side;
GtkThemedWindow g_themed;
// The mode last applied, so a change of the desktop's scheme is followed
// only while the user chose to follow it. Main thread only.
app::ThemeMode g_theme_mode = app::ThemeMode::Dark;

void apply_theme(app::ThemeMode mode) {
  static bool watching = false;
  g_theme_mode = mode;
  app::set_window_theme({&g_themed}, mode);
  if (mode == app::ThemeMode::System && !watching) {
    watching = true;
    watch_desktop_colour_scheme([] {
      if (g_theme_mode == app::ThemeMode::System) app::set_window_theme({&g_themed}, g_theme_mode);
    });
  }
}

// The page's fallback when the guide window could not be asked for: a new
// browsing window on a guide page becomes the guide window. False for any
// other address.
bool open_guide_instead(const std::string& uri) {
  const std::string guide = std::string(kPageOrigin) + "/kilavuz/";
  if (!uri.starts_with(guide)) return false;
  if (auto opened = open_guide_window(
          {{"label", kGuideLabel}, {"url", uri.substr(std::string(kPageOrigin).size())}});
      !opened)
    write_log_line(kLogWarning, "kılavuz açılamadı: " + opened.error());
  return true;
}

// window.open asks for a new view: only a guide page gets one, the guide window's.
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (!open_guide_instead(uri)) write_log_line(kLogWarning, "yeni pencere reddedildi: " + uri);
  return nullptr;
}

// Our own page stays in the view; web and mail addresses go to the desktop.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (uri.starts_with(std::string(kPageOrigin) + "/") || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && open_guide_instead(uri)) return TRUE;
  if (uri.starts_with("https://") || uri.starts_with("mailto:")) {
    if (auto failed = open_with_desktop(uri))
      write_log_line(kLogWarning, "adres açılamadı: " + *failed);
  } else {
    write_log_line(kLogWarning, "sayfa dışı gezinme reddedildi: " + uri);
  }
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  if (host().quitting) return FALSE;
  if (lib::on_close_requested(*host().app, lib::system_exit_readings()) == lib::RequestAnswer::Hold)
    return TRUE;
  host().quitting = true;
  gtk_main_quit();
  return TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer) {
  const bool in = event->in != 0;
  if (g_side) g_side->focused.store(in);
  lib::on_focus_changed(*host().app, in);
  return FALSE;
}

WebKitWebView* make_view(WebKitUserContentManager* manager, bool automation) {
  // WebKit's default lets only muted videos start without a click; the player starts
  // each clip (and its preview copy when it is swapped in) with its sound.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", host().context, "user-content-manager", manager,
      "is-controlled-by-automation", automation, "website-policies", policies, nullptr));
  g_object_unref(policies);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, std::getenv("CORVAK_TEST_HOOKS") != nullptr);
  // Transparent: the window's colour shows until the page paints.
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The page opens every context menu it offers itself (text fields, selected
  // text, cards); the web view's own one (Back, Reload…) would reload the page.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  return view;
}

void create_main_window() {
  Host& h = host();
  h.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(h.window), "Corvak");
  apply_app_icon(GTK_WINDOW(h.window));
  gtk_window_set_default_size(GTK_WINDOW(h.window), kInitialWidth, kInitialHeight);
  gtk_style_context_add_class(gtk_widget_get_style_context(h.window), "corvak-main");
  h.css = gtk_css_provider_new();
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(h.css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_themed.set_window_background("#0e0f11");
  h.accels = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(h.window), h.accels);
  restore_window_state(GTK_WINDOW(h.window));

  h.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(h.window), h.box);
  WebKitUserContentManager* manager = make_bridge_content_manager();
  h.view = make_view(manager, h.automation);
  connect_bridge(manager, h.view);
  g_object_unref(manager);
  accept_file_drops(h.view);
  // The guide's fallback browsing window is asked for after an await, with no
  // click behind it; the policy still refuses every new window but a guide page.
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(h.view), TRUE);
  g_signal_connect(h.view, "create", G_CALLBACK(on_create_view), nullptr);
  // The page's area never gets smaller than the minimum inner size.
  gtk_widget_set_size_request(GTK_WIDGET(h.view), kMinimumWidth, kMinimumHeight);
  // The native player draws under the transparent web view.
  h.overlay = create_player_overlay(GTK_WIDGET(h.view), &h.player_area);
  gtk_widget_set_size_request(h.overlay, kMinimumWidth, kMinimumHeight);
  gtk_box_pack_end(GTK_BOX(h.box), h.overlay, TRUE, TRUE, 0);

  g_signal_connect(h.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(h.window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(h.window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
  gtk_widget_show_all(h.window);
  webkit_web_view_load_uri(h.view, page_address("index.html").c_str());
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return host().view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Corvak");
  webkit_application_info_set_version(info, 0, 9, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

WebKitWebContext* make_context(bool automation) {
  const fs::path data = app_support_dir();
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  const fs::path cache =
      (cache_home && cache_home[0] == '/' ? fs::path(cache_home) : home_dir() / ".cache") /
      "com.nalvoworks.corvak";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (data / "WebKit").c_str(),
                                      "base-cache-directory", (cache / "WebKit").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  register_schemes(context);
  return context;
}

// The catalogue's clips may be shown: the path is a row of files.
bool is_catalogue_media(const fs::path& file) {
  auto state = host().app ? host().app->try_state() : nullptr;
  if (!state) return false;
  auto db = state->catalogue.lock();
  if (!db) return false;
  auto found = (*db)->query_optional_text("SELECT path FROM files WHERE path = ?1", file.string());
  return found && found->has_value();
}

}  // namespace

void request_quit(std::optional<int> code) {
  if (host().quitting) return;
  if (lib::on_exit_requested(*host().app, code, lib::system_exit_readings()) ==
      lib::RequestAnswer::Hold)
    return;
  host().exit_code = code.value_or(0);
  host().quitting = true;
  gtk_main_quit();
}

std::expected<nlohmann::json, std::string> open_guide_window(const nlohmann::json& args) {
  const std::string label = args.value("label", std::string());
  if (label != kGuideLabel)
    return std::unexpected("Command plugin:webview|create_webview_window not allowed by ACL");
  std::string page = args.value("url", std::string("kilavuz/index.html"));
  if (page.find("://") != std::string::npos || page.starts_with("//")) {
    return std::unexpected(std::string("the guide shows only pages of the application"));
  }
  while (page.starts_with("/")) page.erase(0, 1);
  Host& h = host();
  // Open already: only to the front, in the language it was opened in.
  if (!h.guide_window) {
    h.guide_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(h.guide_window),
                         args.value("title", std::string("Corvak")).c_str());
    gtk_window_set_default_size(GTK_WINDOW(h.guide_window), args.value("width", 1100),
                                args.value("height", 800));
    // No bridge in the guide: its pages are static and it calls no commands.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    h.guide_view = make_view(manager, h.automation);
    g_object_unref(manager);
    // window.close() from a guide page (and a test driver's close) closes the window.
    g_signal_connect(h.guide_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       if (host().guide_window) gtk_widget_destroy(host().guide_window);
                     }),
                     nullptr);
    gtk_widget_set_size_request(GTK_WIDGET(h.guide_view), args.value("minWidth", 640),
                                args.value("minHeight", 480));
    gtk_container_add(GTK_CONTAINER(h.guide_window), GTK_WIDGET(h.guide_view));
    g_signal_connect(h.guide_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       host().guide_window = nullptr;
                       host().guide_view = nullptr;
                     }),
                     nullptr);
    gtk_widget_show_all(h.guide_window);
    webkit_web_view_load_uri(h.guide_view, page_address(page).c_str());
  }
  gtk_window_present(GTK_WINDOW(h.guide_window));
  return nlohmann::json(nullptr);
}

std::expected<nlohmann::json, std::string> focus_window(const nlohmann::json& args) {
  const std::string label = args.value("label", std::string());
  GtkWidget* target = label == kMainLabel    ? host().window
                      : label == kGuideLabel ? host().guide_window
                                             : nullptr;
  if (!target) return std::unexpected("window not found: " + label);
  gtk_window_present(GTK_WINDOW(target));
  return nlohmann::json(nullptr);
}

int run_application(int argc, char** argv) {
  // Before anything is open: children start from a process holding nothing.
  start_child_starter();
  Host& h = host();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("corvak %s\n", std::string(app::kAppVersion).c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--automation") == 0) h.automation = true;
  }
  app::install_panic_hook();
  // Real-window tests put their loop-backed cards in one folder of their own.
  if (const char* hooks = std::getenv("CORVAK_TEST_HOOKS");
      hooks && std::string_view(hooks) == "1") {
    if (const char* media = std::getenv("CORVAK_TEST_MEDIA_ROOT"); media && *media)
      set_test_media_root(media);
    if (const char* service = std::getenv("CORVAK_SERVICE_BASE_URL"))
      app_services::set_service_base_url_for_tests(service);
    if (const char* constants = std::getenv("CORVAK_DRIVER_CONSTANTS"); constants && *constants) {
      if (auto loaded = app_services::load_update_constants_for_tests(constants); !loaded) {
        std::fprintf(stderr, "corvak: CORVAK_DRIVER_CONSTANTS: %s\n", loaded.error().c_str());
        return 2;
      }
    }
  }
  // A factory reset asked for by the last run is finished before anything
  // reads the catalogue or the web view's folders.
  lib::run_pre_window_steps();
  // Read while GTK and the window are being made; the start-up takes its verdict.
  db::check_catalogue_ahead(app_support_dir() / lib::kCatalogueFileName);
  // The window's class and the dock entry (corvak.desktop) go by this name.
  g_set_prgname("corvak");
  gtk_init(&argc, &argv);

  h.app = std::make_shared<app::App>(
      [](const std::string& name, const nlohmann::ordered_json& payload) {
        deliver_event(name, payload);
      });
  h.app->set_channel_sink(deliver_channel_message);
  app::mark_main_thread();
  h.app->set_main_runner(app::glib_main_runner(g_main_context_default()));
  h.app->set_exit_requester([](int code) {
    auto* boxed = new int(code);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          request_quit(*static_cast<int*>(p));
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<int*>(p); });
  });

  const fs::path data = app_support_dir();
  h.file_scope.data_folder = data;
  h.file_scope.home = home_dir();
  h.file_scope.allowed_folders = app::cache_folders(data);
  h.file_scope.is_catalogue_media = is_catalogue_media;
  if (auto media = lib::MediaServer::start(h.file_scope, kPageOrigin)) {
    h.media = std::move(*media);
  } else {
    write_log_line(kLogWarning, media.error());
  }
  h.policy = app::release_policy(
      {h.media ? h.media->origin() : std::string(), std::string(app::kCommandChannelOrigin)});
  std::erase_if(h.policy, [](auto&) { return false; });
  for (auto& [name, sources] : h.policy) std::erase(sources, std::string());

  h.context = make_context(h.automation);
  makine::set_main_window_progress_target(
      std::make_shared<LauncherEntryProgress>(std::string(kDesktopEntry)));
  g_side = std::make_shared<GtkWindowSide>();
  app::install_window_side(g_side);
  app::install_file_dialogs(make_gtk_file_dialogs());

  lib::StartupHooks hooks;
  hooks.alerts = window_alerts();
  hooks.prepare_main_window = [] {
    create_main_window();
    install_default_menu();
    komut::install_native_player(
        host().app, native_player_window(host().overlay, host().player_area, [](bool shown) {
          host().player_visible = shown;
          apply_page_background();
        }));
  };
  hooks.focus_first_window = [] { gtk_widget_grab_focus(GTK_WIDGET(host().view)); };
  hooks.apply_window_theme = [](app::ThemeMode mode) { apply_theme(mode); };
  // set_tema and the catalogue swaps reach the window from any thread.
  app::set_window_theme_target(
      [](app::ThemeMode mode) { g_side->post_to_main([mode] { apply_theme(mode); }); });
  install_file_clipboard();
  // The page's first rows come before the machine monitor's first count.
  makine::hold_first_count_for_page();
  const lib::StartupResult started = lib::setup_app(h.app, hooks);
  if (started.end != lib::StartupEnd::Running) return started.exit_status;

  gtk_main();
  // A chooser still open (perhaps waiting on a volume) ends with the window.
  end_file_dialogs();

  // The players go while their GL context still exists.
  yerel_oynatici::close_native_player();
  if (h.window) save_window_state(GTK_WINDOW(h.window));
  const auto readings = lib::system_exit_readings();
  // Held to the end: nothing writes into the catalogue's log once it is folded.
  const auto catalogue = lib::run_orderly_exit(*h.app, lib::machine_exit_hooks(), readings);
  app::install_window_side(nullptr);
  app::install_file_dialogs(nullptr);
  app::set_window_theme_target(nullptr);
  set_file_clipboard(nullptr);
  app::start_again_on_restart(argv);
  app::end_process(h.exit_code, &app::release_for_next_start);
}

}  // namespace corvak::host
