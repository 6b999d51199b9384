// A drag source for the real-window tests, standing in for a file manager: a
// small window at (X, Y) that offers the given URIs as text/uri-list. XTest
// presses the pointer on it, moves it to (TX, TY) on the screen and releases
// it there, so the drop travels the whole X drag-and-drop road.
//   corvak-test-drag-source [--leave] X Y TX TY URI...
// With --leave the pointer goes back to the source before it is released.
// Exit status: 0 the drop was taken, 1 it was refused, 2 no drop in time.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Plan {
  int x = 0, y = 0, tx = 0, ty = 0;
  std::vector<std::string> uris;
  bool leave = false;
  int step = 0;
  int result = 2;
};

Plan g_plan;

Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void pointer_to(int x, int y) {
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XFlush(display());
}

// One pointer step every 25 ms: press on the source, travel, linger, release.
gboolean next_step(gpointer) {
  Plan& p = g_plan;
  const int start_x = p.x + 40, start_y = p.y + 40;
  constexpr int kTravel = 40;
  const int s = p.step++;
  if (s == 0) {
    pointer_to(start_x, start_y);
  } else if (s == 1) {
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XFlush(display());
  } else if (s < 2 + kTravel) {
    const double t = static_cast<double>(s - 1) / kTravel;
    pointer_to(start_x + static_cast<int>((p.tx - start_x) * t),
               start_y + static_cast<int>((p.ty - start_y) * t));
  } else if (s < 2 + kTravel + 10) {
    pointer_to(p.tx + (s % 2), p.ty);  // small moves over the target
  } else if (p.leave && s < 2 + 2 * kTravel + 10) {
    const double t = static_cast<double>(s - 1 - kTravel - 10) / kTravel;
    pointer_to(p.tx + static_cast<int>((start_x - p.tx) * t),
               p.ty + static_cast<int>((start_y - p.ty) * t));
  } else {
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XFlush(display());
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& u : g_plan.uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer) {
  g_plan.result = gdk_drag_drop_succeeded(context) ? 0 : 1;
  // Let the target finish reading before the source goes away.
  g_timeout_add(
      300,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && std::string(argv[1]) == "--leave") {
    g_plan.leave = true;
    --argc;
    ++argv;
  }
  if (argc < 6) return 64;
  g_plan.x = std::atoi(argv[1]);
  g_plan.y = std::atoi(argv[2]);
  g_plan.tx = std::atoi(argv[3]);
  g_plan.ty = std::atoi(argv[4]);
  for (int i = 5; i < argc; ++i) g_plan.uris.emplace_back(argv[i]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), g_plan.x, g_plan.y);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(window, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     g_timeout_add(25, next_step, nullptr);
                     return FALSE;
                   }),
                   nullptr);
  g_timeout_add_seconds(
      20,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return g_plan.result;
}
