// The menu bar the page describes (uygulama_menusu), the pop-ups of text
// fields and selections (baglam_menusu_ac), the Edit menu's native titles
// and the keyboard diagnosis over the GTK focus chain.
#include "dil_kaydi/native_language.h"
#include "host/host_internal.h"
#include "lib/exit.h"

namespace corvak::host {
namespace {

// Builds the GTK menu bar from a JSON description and routes a chosen item either to a native
// action or to the page as a `menu-eylemi` event. Each built widget carries its meaning as string
// data under the keys below, so the click handler, the retitling, the test hook and the diagnosis
// read the widgets and not the JSON. Installing a description also stores the two pop-up menus,
// which stay JSON until `popup_context_menu` builds them on demand. The built-in default menu
// takes the same route as a page's own.
constexpr const char* kSystemKey = "corvak-sistem";
constexpr const char* kShortcutKey = "corvak-kisayol";

// Replaced on every successful `install_page_menu`. Null until the first one, which
// `popup_context_menu` treats like an empty menu.
nlohmann::json g_field_menu;
nlohmann::json g_selection_menu;

// A name that matches none of the tests does nothing. Editing commands go to the main view, even
// when the guide window is the active one.
void run_system_action(const std::string& action) {
  WebKitWebView* view = host().view;
  if (action == "cut") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
  if (action == "copy") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
  if (action == "paste")
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
  if (action == "select_all")
    webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  if (action == "undo") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
  if (action == "redo") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
  if (action == "minimize") gtk_window_iconify(GTK_WINDOW(host().window));
  if (action == "quit") request_quit(std::nullopt);
  if (action == "close_window") {
    GtkWindow* active = nullptr;
    // The guide is closed only while it is the active window; if it is open behind the main
    // window, the main window gets the close request instead.
    if (host().guide_window && gtk_window_is_active(GTK_WINDOW(host().guide_window))) {
      active = GTK_WINDOW(host().guide_window);
    }
    if (active) {
      gtk_widget_destroy(GTK_WIDGET(active));
    } else {
      // Unlike a destroy, this asks the window to close, so its delete-event handling still runs.
      gtk_window_close(GTK_WINDOW(host().window));
    }
  }
}

// The system action is looked up first and ends the handling, so such an item never reaches the
// page as an event. An item with neither string does nothing.
void on_item_activated(GtkMenuItem* item, gpointer) {
  if (const char* system =
          static_cast<const char*>(g_object_get_data(G_OBJECT(item), kSystemKey))) {
    run_system_action(system);
    return;
  }
  if (const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvak-id"))) {
    host().app->emit("menu-eylemi", {{"id", id}});
  }
}

// A missing or wrongly typed member reads as empty, which callers take as absent: an `id` of 5
// gives "". The `contains` test must come first, because `[]` on a const object requires the key
// to exist.
std::string text_of(const nlohmann::json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

GtkWidget* build_menu(const nlohmann::json& items, bool with_accels);

// The order of tests sets the precedence: a separator ignores the other members, a submenu ignores
// action and shortcut, and `sistem` wins over `id`.
GtkWidget* build_item(const nlohmann::json& item, bool with_accels) {
  if (item.value("ayirici", false)) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(text_of(item, "baslik").c_str());
  if (item.contains("alt") && item["alt"].is_array()) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item["alt"], with_accels));
    return widget;
  }
  if (const auto system = text_of(item, "sistem"); !system.empty()) {
    // The widget owns a copy of the string and frees it with itself, since `system` ends with this
    // block.
    g_object_set_data_full(G_OBJECT(widget), kSystemKey, g_strdup(system.c_str()), g_free);
  } else if (const auto id = text_of(item, "id"); !id.empty()) {
    g_object_set_data_full(G_OBJECT(widget), "corvak-id", g_strdup(id.c_str()), g_free);
  }
  // Pop-ups pass false, so a short-lived menu does not register the bar's shortcuts a second time
  // in the shared accelerator group.
  if (const auto shortcut = text_of(item, "kisayol"); !shortcut.empty() && with_accels) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(shortcut.c_str(), &key, &mods);
    // The parser reports failure as key 0. The item then stays usable by mouse, and without
    // `kShortcutKey` the diagnosis passes over it.
    if (key != 0) {
      gtk_widget_add_accelerator(widget, "activate", host().accels, key, mods, GTK_ACCEL_VISIBLE);
      g_object_set_data_full(G_OBJECT(widget), kShortcutKey, g_strdup(shortcut.c_str()), g_free);
    }
  }
  g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), nullptr);
  return widget;
}

// Anything but an array gives an empty menu, and entries that are not objects are skipped.
GtkWidget* build_menu(const nlohmann::json& items, bool with_accels) {
  GtkWidget* menu = gtk_menu_new();
  if (items.is_array()) {
    for (const auto& item : items) {
      if (item.is_object())
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item, with_accels));
    }
  }
  return menu;
}

void replace_menubar(GtkWidget* bar) {
  if (host().menubar) gtk_widget_destroy(host().menubar);
  host().menubar = bar;
  gtk_box_pack_start(GTK_BOX(host().box), bar, FALSE, FALSE, 0);
  // Packing puts the bar after the box's existing children; moving it to position 0 brings it to
  // the top.
  gtk_box_reorder_child(GTK_BOX(host().box), bar, 0);
  gtk_widget_show_all(bar);
}

// Walks depth first, visiting an item before its submenu. Separators are visited too, so a visitor
// must expect items without data. The child list holds plain pointers, so a visitor must not
// destroy items.
template <typename F>
void each_item(GtkWidget* shell, const F& visit) {
  if (!shell) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    visit(item);
    if (GTK_IS_MENU_ITEM(item)) each_item(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)), visit);
  }
  g_list_free(children);
}

}  // namespace

// This description names no pop-up menus, so installing it leaves both empty.
void install_default_menu() {
  const UiLanguage language = current_ui_language();
  nlohmann::json edit = nlohmann::json::array();
  for (auto [system, key] : {std::pair{"cut", "menu.cut"},
                             {"copy", "menu.copy"},
                             {"paste", "menu.paste"},
                             {"select_all", "menu.select_all"}}) {
    edit.push_back({{"sistem", system}, {"baslik", required_native_text(language, key)}});
  }
  install_page_menu(
      {{"menuler",
        {{{"baslik", native_text(language, "menu.edit").value_or("Edit")}, {"ogeler", edit}}}}});
}

// The shape is checked before anything is built, so a refused description leaves the present bar
// and pop-ups in place.
std::expected<nlohmann::json, std::string> install_page_menu(const nlohmann::json& description) {
  if (!description.is_object() || !description.contains("menuler") ||
      !description["menuler"].is_array()) {
    return std::unexpected(std::string(
        "invalid args `menu` for command `uygulama_menusu`: expected a menu description"));
  }
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& top : description["menuler"]) {
    if (!top.is_object()) continue;
    GtkWidget* item = gtk_menu_item_new_with_label(text_of(top, "baslik").c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item),
                              build_menu(top.value("ogeler", nlohmann::json::array()), true));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }
  replace_menubar(bar);
  // An absent member resets the pop-up to an empty array, so the previous description's menu does
  // not linger.
  g_field_menu = description.value("alanMenusu", nlohmann::json::array());
  g_selection_menu = description.value("secimMenusu", nlohmann::json::array());
  host().menu_description = description;
  return nlohmann::json(nullptr);
}

std::expected<nlohmann::json, std::string> popup_context_menu(const std::string& kind) {
  const nlohmann::json* items = kind == "alan"    ? &g_field_menu
                                : kind == "secim" ? &g_selection_menu
                                                  : nullptr;
  if (!items)
    return std::unexpected("invalid args `tur` for command `baglam_menusu_ac`: unknown variant `" +
                           kind + "`");
  // An empty menu counts as success and shows nothing; only an unknown kind is an error.
  if (!items->is_array() || items->empty()) return nlohmann::json(nullptr);
  GtkWidget* menu = build_menu(*items, false);
  gtk_widget_show_all(menu);
  // The menu frees itself once it is closed.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget* m, gpointer) {
                     // GTK deactivates the menu before it activates the chosen item, so destroying
                     // it right here would take the item away before its handler ran. The idle
                     // callback waits until that is done.
                     g_idle_add(
                         [](gpointer w) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(w));
                           return G_SOURCE_REMOVE;
                         },
                         m);
                   }),
                   nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(host().view), nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  return nlohmann::json(nullptr);
}

// Changes labels in place, keeping shortcuts and handlers. Answers how many items were retitled, 4
// for the default menu, or none when there is no bar.
std::optional<int> retitle_edit_menu(UiLanguage language) {
  if (!host().menubar) return std::nullopt;
  int count = 0;
  each_item(host().menubar, [&](GtkWidget* item) {
    const char* system = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kSystemKey));
    if (!system) return;
    const std::string_view s = system;
    const char* key = s == "cut"          ? "menu.cut"
                      : s == "copy"       ? "menu.copy"
                      : s == "paste"      ? "menu.paste"
                      : s == "select_all" ? "menu.select_all"
                                          : nullptr;
    // Other system actions, such as undo or quit, keep the title they were described with.
    if (!key) return;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), required_native_text(language, key).c_str());
    ++count;
  });
  return count;
}

std::expected<nlohmann::json, std::string> activate_menu_item(const std::string& id) {
  GtkWidget* found = nullptr;
  each_item(host().menubar, [&](GtkWidget* item) {
    const char* own = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvak-id"));
    // With duplicate ids the first in menu order wins. System items carry no `corvak-id`, so they
    // can't be found here.
    if (!found && own && id == own) found = item;
  });
  if (!found) return std::unexpected("no menu item " + id);
  gtk_menu_item_activate(GTK_MENU_ITEM(found));
  return nlohmann::json(nullptr);
}

std::string keyboard_diagnosis() {
  std::string out;
  GtkWidget* top = host().view ? gtk_widget_get_toplevel(GTK_WIDGET(host().view)) : nullptr;
  // For a view outside a window, GTK answers the topmost ancestor, which need not be a window,
  // hence the type check.
  if (!top || !GTK_IS_WINDOW(top)) {
    out += "webview bir pencereye bağlı değil!\n";
  } else {
    GtkWindow* window = GTK_WINDOW(top);
    out += std::string("\tpencere: ") +
           (gtk_window_get_title(window) ? gtk_window_get_title(window) : "") +
           " · anahtar mı: " + (gtk_window_is_active(window) ? "true" : "false") + "\n";
    out += "— ilk yanıtlayıcı zinciri —\n";
    GtkWidget* widget = gtk_window_get_focus(window);
    int listed = 0;
    for (; widget; widget = gtk_widget_get_parent(widget)) {
      // At most 13 widgets are listed, from the focused one up through its parents; a fourteenth
      // is shown as an ellipsis.
      if (listed == 13) {
        out += "  …\n";
        break;
      }
      // Who can paste and select all: the web view and text entries.
      const bool edits =
          WEBKIT_IS_WEB_VIEW(widget) || GTK_IS_EDITABLE(widget) || GTK_IS_TEXT_VIEW(widget);
      out += std::string("  ") + G_OBJECT_TYPE_NAME(widget) + " · paste:" + (edits ? "✓" : "—") +
             " selectAll:" + (edits ? "✓" : "—") + "\n";
      ++listed;
    }
  }
  out += "— menü: keyEquivalent v/a/z olan öğeler —\n";
  if (!host().menubar) {
    out += "ana menü yok!\n";
    return out;
  }
  each_item(host().menubar, [&](GtkWidget* item) {
    const char* shortcut =
        static_cast<const char*>(g_object_get_data(G_OBJECT(item), kShortcutKey));
    if (!shortcut) return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(shortcut, &key, &mods);
    if (key != GDK_KEY_v && key != GDK_KEY_a && key != GDK_KEY_z) return;
    const char* system = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kSystemKey));
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvak-id"));
    out += std::string("  '") + gtk_menu_item_get_label(GTK_MENU_ITEM(item)) + "' Ctrl+" +
           static_cast<char>(key) + " · hedef " +
           (system ? "WebKitWebView"
            : id   ? "sayfa"
                   : "nil") +
           " · eylem " +
           (system ? system
            : id   ? std::string("menu-eylemi:") + id
                   : std::string("yok")) +
           " · etkin " + (gtk_widget_get_sensitive(item) ? "true" : "false") + "\n";
  });
  return out;
}

}  // namespace corvak::host
