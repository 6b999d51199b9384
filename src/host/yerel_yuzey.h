#pragma once
// The native player's surface in the window: one GtkGLArea under the
// transparent web view (both in a GtkOverlay). Each player renders into a
// texture of its own through libmpv's OpenGL render API; the area draws the
// visible ones inside the page's rectangle, running the transitions.
#include <gtk/gtk.h>

#include "komut/yerel_oynatici.h"

namespace corvak::host {

// The overlay that holds the web view over the GL area, which it places
// over the page's rectangle; the area goes to `area_out`.
GtkWidget* create_player_overlay(GtkWidget* web_view, GtkWidget** area_out);
// What the ring needs of the window: the overlay that holds the web view
// (its height is the page's top edge) and the host view over the GL area;
// `picture_shown` hears when the surface shows or hides, so the web view
// stops painting its background over it.
komut::YerelPencere native_player_window(GtkWidget* overlay, GtkWidget* area,
                                         std::function<void(bool shown)> picture_shown);

}  // namespace corvak::host
