// The desktop's colour-scheme preference and the file clipboard, for the
// window's theme and for `dosyalari_panoya_kopyala`.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "host/host_internal.h"
#include "platform/desk_feedback.h"

namespace corvak::host {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
// Short: the question is asked on the main thread.
constexpr int kPortalTimeoutMs = 500;

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 has no preference.
std::optional<bool> scheme_preference(std::uint32_t scheme) {
  if (scheme == 1) return true;
  if (scheme == 2) return false;
  return std::nullopt;
}

std::optional<bool> portal_prefers_dark() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, kPortalSettings, "Read",
      g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // Read wraps the value in one more variant than the setting itself.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> dark;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    dark = scheme_preference(g_variant_get_uint32(value));
  if (value) g_variant_unref(value);
  return dark;
}

// GNOME's own key, for desktops without the settings portal.
std::optional<bool> gsettings_prefers_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has_key) return std::nullopt;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  gchar* scheme = g_settings_get_string(settings, "color-scheme");
  std::optional<bool> dark;
  if (g_strcmp0(scheme, "prefer-dark") == 0) dark = true;
  if (g_strcmp0(scheme, "prefer-light") == 0) dark = false;
  g_free(scheme);
  g_object_unref(settings);
  return dark;
}

// ---- the file clipboard ----

enum ClipTarget : guint { kUriList = 0, kGnomeCopiedFiles = 1 };

const GtkTargetEntry kFileTargets[] = {
    {const_cast<gchar*>("text/uri-list"), 0, kUriList},
    {const_cast<gchar*>("x-special/gnome-copied-files"), 0, kGnomeCopiedFiles},
};

void offer_files(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& uris = *static_cast<std::vector<std::string>*>(data);
  std::string text;
  if (info == kGnomeCopiedFiles) {
    // The file managers' own form: the action, then one URI per line.
    text = "copy";
    for (const auto& uri : uris) text += "\n" + uri;
  } else {
    for (const auto& uri : uris) text += uri + "\r\n";
  }
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

void forget_files(GtkClipboard*, gpointer data) {
  delete static_cast<std::vector<std::string>*>(data);
}

bool put_on_clipboard(const std::vector<std::string>& uris) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return false;
  auto* held = new std::vector<std::string>(uris);
  // Setting new data clears what was offered before.
  if (!gtk_clipboard_set_with_data(clipboard, kFileTargets, G_N_ELEMENTS(kFileTargets), offer_files,
                                   forget_files, held)) {
    delete held;
    return false;
  }
  // A clipboard manager may keep the files offered after Corvak quits.
  gtk_clipboard_set_can_store(clipboard, kFileTargets, G_N_ELEMENTS(kFileTargets));
  return true;
}

class GtkFileClipboard final : public FileClipboard {
 public:
  bool put_files(const std::vector<std::string>& uris) override {
    if (g_main_context_is_owner(g_main_context_default())) return put_on_clipboard(uris);
    // From another thread: the clipboard belongs to the main thread.
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    auto* task =
        new std::function<void()>([done, uris] { done->set_value(put_on_clipboard(uris)); });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return false;
    return answer.get();
  }
};

}  // namespace

std::optional<bool> desktop_prefers_dark() {
  if (auto dark = portal_prefers_dark()) return dark;
  return gsettings_prefers_dark();
}

void watch_desktop_colour_scheme(void (*changed)()) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // Kept for the life of the process, like the bus connection.
  g_dbus_connection_signal_subscribe(
      bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer data) { reinterpret_cast<void (*)()>(data)(); },
      reinterpret_cast<gpointer>(changed), nullptr);
}

void install_file_clipboard() { set_file_clipboard(std::make_shared<GtkFileClipboard>()); }

}  // namespace corvak::host
