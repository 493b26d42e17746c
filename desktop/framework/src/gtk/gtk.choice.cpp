// A choice's open list as a GtkMenu of our own. WebKit hands over the list (show-option-menu)
// and waits for one answer: an item activated, or the list closed without a choice. The
// colours come from the page asynchronously, so the menu opens once they are known.
//
// Lifetimes: the open list lives as data of its view, so it goes with the view; it holds a
// reference to WebKit's list until it is answered or WebKit closes it itself. Every callback
// finds the open list through the view and checks it is still the one it was made for.
#include "gtk/gtk.choice.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/choice_list.h"

namespace lumora::fw::gtk {

namespace {

// The script's world: page scripts cannot reach it.
constexpr const char* kWorld = "lumora-choice-list";
constexpr const char* kDataKey = "lumora-choice-list";
constexpr const char* kKeyDataKey = "lumora-choice-list-key";
// The menu's widget name, which the style sheet is scoped to.
constexpr const char* kMenuName = "lumora-choice-list";

// How far the highlighted item and the border stand out from the list's background, as a
// share of the way to the text colour: far enough to see, near enough to keep the text
// readable on them.
constexpr double kHighlight = 0.14;
constexpr double kBorder = 0.18;
constexpr double kDimmed = 0.5;

// Keys typed within this time of each other make one search.
constexpr guint32 kTypeAheadMs = 1000;

struct OpenList {
  WebKitWebView* view = nullptr;       // the owner; the list is its data
  WebKitOptionMenu* options = nullptr;  // WebKit's list, referenced
  GdkEvent* trigger = nullptr;         // the press that opened it, copied; may be null
  GdkRectangle rect{};                 // the choice, in the view's coordinates
  GtkWidget* menu = nullptr;           // referenced once built
  std::optional<guint> chosen;
  guint idle = 0;
  std::u32string typed;  // the search typed so far
  guint32 typed_at = 0;

  ~OpenList();
};

void on_options_closed(WebKitOptionMenu* options, gpointer view);
void on_item_activated(GtkMenuItem* item, gpointer view);
void on_menu_deactivated(GtkMenuShell*, gpointer view);

OpenList* open_list(WebKitWebView* view) { return static_cast<OpenList*>(g_object_get_data(G_OBJECT(view), kDataKey)); }

// Drops the view's open list (and with it the menu), if it is the one for these options.
void forget(WebKitWebView* view, WebKitOptionMenu* options) {
  OpenList* list = open_list(view);
  if (list && (!options || list->options == options)) g_object_set_data(G_OBJECT(view), kDataKey, nullptr);
}

OpenList::~OpenList() {
  if (idle) g_source_remove(idle);
  g_signal_handlers_disconnect_by_func(options, reinterpret_cast<gpointer>(on_options_closed), view);
  if (menu) {
    g_signal_handlers_disconnect_by_data(menu, view);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i; i = i->next) g_signal_handlers_disconnect_by_data(i->data, view);
    g_list_free(items);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  if (trigger) gdk_event_free(trigger);
  g_object_unref(options);
}

// One style sheet for every list of the app: only one list is open at a time, and its
// rules are scoped to the menu's name.
GtkCssProvider* list_style_sheet() {
  static GtkCssProvider* sheet = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return p;
  }();
  return sheet;
}

std::string css_rgb(Rgb c) { return fmt::format("rgb({},{},{})", c.r, c.g, c.b); }

// The rules for the list: its layout always, the page's colours and font when known.
std::string list_css(const std::optional<ChoiceListStyle>& style) {
  const std::string menu = fmt::format("#{}", kMenuName);
  std::string css = fmt::format(
      "{0} menuitem {{ padding: 5px 12px; }}\n"
      "{0} menuitem.group-label {{ font-weight: bold; }}\n"
      "{0} menuitem.group-child {{ padding-left: 24px; }}\n",
      menu);
  if (!style) return css;
  std::string font;
  if (!style->font_families.empty()) {
    font += "font-family:";
    for (std::size_t i = 0; i < style->font_families.size(); ++i)
      font += fmt::format("{}\"{}\"", i ? ", " : " ", style->font_families[i]);
    font += ";";
  }
  if (style->font_px > 0) font += fmt::format(" font-size: {:.1f}px;", style->font_px);
  const std::string bg = css_rgb(style->background), fg = css_rgb(style->text);
  css += fmt::format(
      "{0}, window.{1} {{ background-color: {2}; color: {3}; }}\n"
      "{0} {{ border: 1px solid {4}; padding: 4px 0; {5} }}\n"
      "{0} menuitem, {0} menuitem label {{ color: {3}; background-color: transparent; {5} }}\n"
      "{0} menuitem:hover {{ background-color: {6}; color: {3}; }}\n"
      "{0} menuitem:disabled, {0} menuitem:disabled label {{ color: {7}; }}\n"
      "{0} arrow {{ background-color: {2}; color: {3}; border-color: {4}; }}\n",
      menu, kMenuName, bg, fg, css_rgb(mix(style->background, style->text, kBorder)), font,
      css_rgb(mix(style->background, style->text, kHighlight)), css_rgb(mix(style->background, style->text, kDimmed)));
  return css;
}

void finish(WebKitWebView* view, OpenList* list) {
  // Either answer makes WebKit close its list, which drops ours (on_options_closed).
  WebKitOptionMenu* options = WEBKIT_OPTION_MENU(g_object_ref(list->options));
  if (list->chosen) webkit_option_menu_activate_item(options, *list->chosen);
  else webkit_option_menu_close(options);
  forget(view, options);
  g_object_unref(options);
}

gboolean on_idle_after_menu(gpointer view) {
  OpenList* list = open_list(WEBKIT_WEB_VIEW(view));
  if (!list) return G_SOURCE_REMOVE;
  list->idle = 0;
  if (!list->menu || !gtk_widget_get_visible(list->menu)) finish(WEBKIT_WEB_VIEW(view), list);
  return G_SOURCE_REMOVE;
}

void on_menu_deactivated(GtkMenuShell*, gpointer view) {
  // GTK takes the menu down before it activates the item: the answer waits until the
  // activation has been seen.
  OpenList* list = open_list(WEBKIT_WEB_VIEW(view));
  if (!list || list->idle) return;
  list->idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_idle_after_menu, g_object_ref(view), g_object_unref);
}

void on_item_activated(GtkMenuItem* item, gpointer view) {
  OpenList* list = open_list(WEBKIT_WEB_VIEW(view));
  if (list) list->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kDataKey)) - 1;
}

// Typing jumps to the next entry whose label starts with what was typed; the same letter
// again steps through the entries that start with it. Space chooses, as in any menu, unless
// it continues a search.
gboolean on_menu_key(GtkWidget* menu, GdkEventKey* ev, gpointer view) {
  OpenList* list = open_list(WEBKIT_WEB_VIEW(view));
  if (!list || (ev->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK))) return FALSE;
  const gunichar c = gdk_keyval_to_unicode(ev->keyval);
  if (!c || !g_unichar_isprint(c)) return FALSE;
  if (ev->time - list->typed_at > kTypeAheadMs) list->typed.clear();
  if (c == ' ' && list->typed.empty()) return FALSE;
  list->typed_at = ev->time;
  list->typed.push_back(c);
  const bool repeated = std::all_of(list->typed.begin(), list->typed.end(), [c](char32_t t) { return t == c; });
  std::string prefix;
  for (char32_t t : repeated ? std::u32string(1, c) : list->typed) {
    char utf8[6];
    prefix.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(t, utf8)));
  }
  gchar* want = g_utf8_casefold(prefix.c_str(), -1);

  std::vector<GtkWidget*> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = children; i; i = i->next) items.push_back(GTK_WIDGET(i->data));
  g_list_free(children);
  GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
  auto at = std::find(items.begin(), items.end(), selected);
  // A longer search may still match the entry it found; a new letter looks past it.
  std::size_t start = at == items.end() ? 0 : static_cast<std::size_t>(at - items.begin()) + (repeated ? 1 : 0);
  for (std::size_t k = 0; k < items.size(); ++k) {
    GtkWidget* item = items[(start + k) % items.size()];
    if (!gtk_widget_is_sensitive(item)) continue;
    gchar* label = g_utf8_casefold(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), -1);
    const bool match = g_str_has_prefix(label, want);
    g_free(label);
    if (match) {
      gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), item);
      break;
    }
  }
  g_free(want);
  return TRUE;
}

void on_options_closed(WebKitOptionMenu* options, gpointer view) { forget(WEBKIT_WEB_VIEW(view), options); }

void show_menu(OpenList* list, const std::optional<ChoiceListStyle>& style) {
  gtk_css_provider_load_from_data(list_style_sheet(), list_css(style).c_str(), -1, nullptr);
  GtkWidget* menu = gtk_menu_new();
  list->menu = GTK_WIDGET(g_object_ref_sink(menu));
  gtk_widget_set_name(menu, kMenuName);
  GtkWidget* current = nullptr;
  const guint n = webkit_option_menu_get_n_items(list->options);
  for (guint i = 0; i < n; ++i) {
    WebKitOptionMenuItem* option = webkit_option_menu_get_item(list->options, i);
    // Plain text: a label from the page is never read as markup or a mnemonic.
    GtkWidget* item = gtk_menu_item_new_with_label(webkit_option_menu_item_get_label(option));
    GtkStyleContext* sc = gtk_widget_get_style_context(item);
    if (webkit_option_menu_item_is_group_label(option)) {
      gtk_style_context_add_class(sc, "group-label");
      gtk_widget_set_sensitive(item, FALSE);
    } else {
      if (webkit_option_menu_item_is_group_child(option)) gtk_style_context_add_class(sc, "group-child");
      gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option));
      g_object_set_data(G_OBJECT(item), kDataKey, GUINT_TO_POINTER(i + 1));
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), list->view);
      if (webkit_option_menu_item_is_selected(option)) current = item;
    }
    if (const char* tip = webkit_option_menu_item_get_tooltip(option); tip && *tip) gtk_widget_set_tooltip_text(item, tip);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  GtkWidget* view = GTK_WIDGET(list->view);
  gtk_menu_attach_to_widget(GTK_MENU(menu), view, nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(gtk_widget_get_toplevel(menu)), kMenuName);
  gtk_widget_set_size_request(menu, list->rect.width, -1);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivated), list->view);
  g_signal_connect(menu, "key-press-event", G_CALLBACK(on_menu_key), list->view);
  gtk_widget_show_all(menu);

  GdkRectangle at = list->rect;
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    at.x += a.x;
    at.y += a.y;
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(view), &at, GDK_GRAVITY_SOUTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, list->trigger);
  if (!gtk_widget_get_visible(menu)) {
    // No grab (another program holds the pointer): the list cannot open, so it is closed.
    g_printerr("lumora: the list of a choice could not open\n");
    return finish(list->view, list);
  }
  // The keyboard starts from the current choice.
  if (current) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), current);
}

void on_style_read(GObject* source, GAsyncResult* result, gpointer options) {
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
  std::optional<ChoiceListStyle> style;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    style = read_choice_list_style(text);
    g_free(text);
  }
  if (error) g_error_free(error);
  if (value) g_object_unref(value);
  OpenList* list = open_list(view);
  if (list && list->options == options && !list->menu) show_menu(list, style);
  g_object_unref(options);
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event, GdkRectangle* rect,
                             gpointer) {
  // WebKit closes a list before it opens another; this only guards against one left over.
  forget(view, nullptr);
  auto* list = new OpenList;
  list->view = view;
  list->options = WEBKIT_OPTION_MENU(g_object_ref(options));
  // WebKit passes the press that opened the list, or none when a key did: then that key
  // is what GTK needs to take the keyboard and pointer from.
  if (!event) event = static_cast<GdkEvent*>(g_object_get_data(G_OBJECT(view), kKeyDataKey));
  list->trigger = event ? gdk_event_copy(event) : nullptr;
  list->rect = *rect;
  g_object_set_data_full(G_OBJECT(view), kDataKey, list, [](gpointer p) { delete static_cast<OpenList*>(p); });
  g_signal_connect(options, "close", G_CALLBACK(on_options_closed), view);
  const std::string& script = choice_list_style_script();
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kWorld, nullptr,
                                      nullptr, on_style_read, g_object_ref(options));
  return TRUE;
}

gboolean on_key_press(GtkWidget* view, GdkEventKey* ev, gpointer) {
  g_object_set_data_full(G_OBJECT(view), kKeyDataKey, gdk_event_copy(reinterpret_cast<GdkEvent*>(ev)),
                         reinterpret_cast<GDestroyNotify>(gdk_event_free));
  return FALSE;  // the page still gets the key
}

}  // namespace

void draw_choice_lists(WebKitWebView* view) {
  g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  // The menu is attached to the view and must go before it.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) { forget(WEBKIT_WEB_VIEW(w), nullptr); }),
                   nullptr);
}

}  // namespace lumora::fw::gtk
