// Files dragged onto the window from outside (a file manager, the desktop)
// reach the page as the event "dosya-surukleme" with their full paths:
//   {"tur":"giris","yollar":[…],"konum":{"x":…,"y":…}}  the drag came over the page
//   {"tur":"hareket","konum":{…}}                         it moved
//   {"tur":"birakma","yollar":[…],"konum":{…}}           it was dropped
//   {"tur":"cikis"}                                       it left without a drop
// Positions are in the page's pixels. Drags that start inside the page stay
// with the web view itself; outside drags that carry no local file are refused.
#include <vector>

#include "host/host_internal.h"

namespace corvak::host {
namespace {

constexpr const char* kDropEvent = "dosya-surukleme";

enum class Fetch { None, Enter, Drop };

struct OutsideDrag {
  GdkDragContext* context = nullptr;  // not owned: compared, never dereferenced later
  Fetch fetching = Fetch::None;
  bool entered = false;
  bool refused = false;  // carries no local file: not ours to show
  int x = -1, y = -1;
  guint leave_source = 0;
};
OutsideDrag g_drag;

nlohmann::json position(int x, int y) { return {{"x", x}, {"y", y}}; }

void emit(nlohmann::json payload) {
  if (host().app) host().app->emit(kDropEvent, payload);
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  }
  return false;
}

void forget_drag() {
  if (g_drag.leave_source) g_source_remove(g_drag.leave_source);
  g_drag = OutsideDrag{};
}

// The local files of a text/uri-list, in order; other addresses are left out.
std::vector<std::string> local_paths_of_uri_list(const std::string& text) {
  std::vector<std::string> paths;
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** u = uris; u && *u; ++u) {
    // Only local files: links and remote places are not files the page can use.
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (!file) continue;
    // A name that is not UTF-8 cannot travel as JSON unchanged: left out, never mangled.
    if (g_utf8_validate(file, -1, nullptr)) paths.emplace_back(file);
    g_free(file);
  }
  g_strfreev(uris);
  return paths;
}

void drag_entered(std::vector<std::string> paths, int x, int y) {
  g_drag.entered = true;
  g_drag.x = x;
  g_drag.y = y;
  emit({{"tur", "giris"}, {"yollar", std::move(paths)}, {"konum", position(x, y)}});
}

void drag_moved(int x, int y) {
  if (x == g_drag.x && y == g_drag.y) return;
  g_drag.x = x;
  g_drag.y = y;
  emit({{"tur", "hareket"}, {"konum", position(x, y)}});
}

void drag_dropped(std::vector<std::string> paths, int x, int y) {
  g_drag.entered = false;
  emit({{"tur", "birakma"}, {"yollar", std::move(paths)}, {"konum", position(x, y)}});
}

void drag_left() {
  const bool entered = g_drag.entered;
  forget_drag();
  if (entered) emit({{"tur", "cikis"}});
}

// GTK sends drag-leave just before drag-drop too: a leave counts only when
// no drop follows in the same turn of the main loop.
gboolean leave_later(gpointer) {
  g_drag.leave_source = 0;
  drag_left();
  return G_SOURCE_REMOVE;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer) {
  if (gtk_drag_get_source_widget(context) || !offers_uri_list(context)) return FALSE;
  if (context != g_drag.context) {
    forget_drag();
    g_drag.context = context;
    g_drag.fetching = Fetch::Enter;
    g_drag.x = x;
    g_drag.y = y;
    gtk_drag_get_data(widget, context, uri_list(), time);
  }
  if (g_drag.leave_source) {
    g_source_remove(g_drag.leave_source);
    g_drag.leave_source = 0;
  }
  if (g_drag.refused) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (g_drag.entered) drag_moved(x, y);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (context != g_drag.context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!g_drag.leave_source) g_drag.leave_source = g_idle_add(leave_later, nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer) {
  if (context != g_drag.context) return FALSE;
  if (g_drag.leave_source) {
    g_source_remove(g_drag.leave_source);
    g_drag.leave_source = 0;
  }
  if (g_drag.refused) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    forget_drag();
    return TRUE;
  }
  g_drag.fetching = Fetch::Drop;
  g_drag.x = x;
  g_drag.y = y;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* data, guint, guint time, gpointer) {
  if (context != g_drag.context || g_drag.fetching == Fetch::None) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw =
      gtk_selection_data_get_length(data) > 0 ? gtk_selection_data_get_data(data) : nullptr;
  const std::string text =
      raw ? std::string(reinterpret_cast<const char*>(raw),
                        static_cast<std::size_t>(gtk_selection_data_get_length(data)))
          : std::string();
  auto paths = local_paths_of_uri_list(text);
  const Fetch fetched = g_drag.fetching;
  g_drag.fetching = Fetch::None;
  if (fetched == Fetch::Enter) {
    if (paths.empty()) {
      g_drag.refused = true;
      return;
    }
    drag_entered(std::move(paths), g_drag.x, g_drag.y);
    return;
  }
  const bool dropped = !paths.empty();
  if (dropped) drag_dropped(std::move(paths), g_drag.x, g_drag.y);
  gtk_drag_finish(context, dropped, FALSE, time);
  forget_drag();
}

}  // namespace

void accept_file_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace corvak::host
