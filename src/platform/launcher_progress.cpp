/*
 * Publishes the application's progress as a broadcast D-Bus signal. The bus connection is opened
 * by the first update rather than by the constructor, then kept for later ones. A failed
 * connection is remembered too, so later updates return at once. One mutex covers the connection,
 * the failure flag and the sending.
 */
#include "platform/launcher_progress.h"

#include <algorithm>
#include <functional>

#include "runtime/log.h"

namespace corvak {
inline namespace platform {

LauncherEntryProgress::LauncherEntryProgress(std::string desktop_id, std::string bus_address)
    : desktop_id_(std::move(desktop_id)), bus_address_(std::move(bus_address)) {}

// Drops only this object's reference: the session bus connection from g_bus_get_sync is shared
// within the process and may live on for other users.
LauncherEntryProgress::~LauncherEntryProgress() {
  if (connection_) g_object_unref(connection_);
}

// Masking the hash to 32 bits leaves at most ten decimal digits, which are valid in an object
// path.
std::string LauncherEntryProgress::object_path() const {
  // Any valid path serves; one per application keeps entries apart.
  return "/com/canonical/unity/launcherentry/" +
         std::to_string(std::hash<std::string>{}(app_uri()) & 0xffffffffu);
}

// Call with mutex_ held, since it reads and sets both connection_ and connect_failed_. The result
// stays owned by this object; null means no bus for the rest of its life.
GDBusConnection* LauncherEntryProgress::connection() {
  if (connection_ || connect_failed_) return connection_;
  GError* error = nullptr;
  if (bus_address_.empty()) {
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    // A connection made from a bare address does neither step unasked: one flag authenticates as
    // the client, the other registers with the bus daemon.
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!connection_) {
    // Said once: without a session bus there is no dock to show progress.
    connect_failed_ = true;
    write_log_line(kLogWarning, std::string("pencere ilerlemesi gösterilemiyor: ") +
                                    (error ? error->message : "oturum veri yolu yok"));
  }
  if (error) g_error_free(error);
  return connection_;
}

void LauncherEntryProgress::set_main_window_progress(WindowProgressState state,
                                                     std::optional<int> percent) {
  std::lock_guard l(mutex_);
  GDBusConnection* bus = connection();
  if (!bus) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  const bool visible = state == WindowProgressState::Normal;
  if (visible) {
    // 37 becomes 0.37 and 140 becomes 1.0; dividing by 100.0 keeps the fraction an integer
    // division would lose.
    const double ratio = std::clamp(percent.value_or(0), 0, 100) / 100.0;
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(ratio));
  }
  g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible));
  const std::string uri = app_uri();
  const std::string path = object_path();
  GError* error = nullptr;
  // The null destination makes it a broadcast. g_variant_new uses up the builder and the call
  // takes the floating variant, so neither is freed here. Success means the signal was queued, not
  // that a dock received it.
  if (!g_dbus_connection_emit_signal(bus, nullptr, path.c_str(),
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", uri.c_str(), &properties), &error)) {
    write_log_line(kLogWarning, std::string("pencere ilerlemesi gönderilemedi: ") +
                                    (error ? error->message : "?"));
  }
  if (error) g_error_free(error);
}

}  // namespace platform
}  // namespace corvak
