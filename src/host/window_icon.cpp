// The application icon: one 512 × 512 RGBA PNG compiled in, scaled to the
// sizes window managers and task bars pick from (32 × 32 is the window's own;
// the full picture would only swell the window's property).
#include <span>

#include "host/host_internal.h"
#include "runtime/log.h"

namespace corvak::host {
extern const std::span<const unsigned char> kAppIconPng;
}

namespace corvak::host {

void apply_app_icon(GtkWindow* main_window) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool read =
      loader &&
      gdk_pixbuf_loader_write(loader, host::kAppIconPng.data(), host::kAppIconPng.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* full = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!full) {
    write_log_line(kLogWarning, std::string("uygulama simgesi okunamadı: ") +
                                    (error ? error->message : "png yükleyicisi yok"));
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    return;
  }
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR));
  }
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(main_window, icons);
  g_list_free_full(icons, g_object_unref);
  g_object_unref(loader);
}

}  // namespace corvak::host
