// GtkStatusIcon is deprecated in GTK 3 but is the one XEmbed tray mechanism that reports
// left clicks with their button state.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "gtk/gtk.tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/tray_click.h"
#include "lumora/framework/png.h"

namespace lumora::fw::gtk {

namespace {

bool on_x11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

// Whether an XEmbed tray manager owns this screen's tray selection.
bool xembed_tray_running() {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

// What the hook below learns while GtkStatusIcon builds its window.
struct Building {
  const std::string* name;
  GtkWidget* image = nullptr;  // the image the icon's window draws, owned by the icon
};

// The icon's window class is its name, which trays may sort by. GtkStatusIcon realises its
// window (and asks the tray to dock it) while it is being made, and naming it afterwards
// makes GTK destroy that window and make another: the tray's first dock request would name
// a window already gone, which some trays keep as a dead 1x1 slot. So the name is given
// while the icon is being made, when its window is given its image and is not realised yet.
gboolean on_parent_set(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  auto* building = static_cast<Building*>(data);
  auto* child = GTK_WIDGET(g_value_get_object(&params[0]));
  GtkWidget* parent = gtk_widget_get_parent(child);
  if (parent && GTK_IS_WINDOW(parent) && !gtk_widget_get_realized(parent) && GTK_IS_IMAGE(child) &&
      g_str_equal(G_OBJECT_TYPE_NAME(parent), "GtkTrayIcon")) {
    gtk_window_set_wmclass(GTK_WINDOW(parent), building->name->c_str(), building->name->c_str());
    building->image = child;
  }
  return TRUE;
}

// The status icon, named, and the image its window draws (null if GTK built it otherwise).
std::pair<GtkStatusIcon*, GtkWidget*> new_named_status_icon(const std::string& name) {
  Building building{&name};
  guint signal = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
  gulong hook = g_signal_add_emission_hook(signal, 0, &on_parent_set, &building, nullptr);
  GtkStatusIcon* icon = gtk_status_icon_new();
  g_signal_remove_emission_hook(signal, hook);
  if (!icon) return {nullptr, nullptr};
  // A GTK that builds the icon otherwise gets the name the costly way rather than none.
  if (!building.image) gtk_status_icon_set_name(icon, name.c_str());
  return {icon, building.image};
}

// The image to draw at `pixels`: the smallest at least that large, else the largest.
const Image* image_for(const TrayConfig& config, int pixels) {
  const Image* pick = nullptr;
  const Image* largest = nullptr;
  for (const Image& image : config.icon_sizes) {
    if (static_cast<int>(image.width) >= pixels && (!pick || image.width < pick->width)) pick = &image;
    if (!largest || image.width > largest->width) largest = &image;
  }
  if (pick) return pick;
  return largest ? largest : &config.icon;
}

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(GtkApp& app, TrayConfig config) {
  std::unique_ptr<GtkTray> tray(new GtkTray(app, std::move(config)));
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : tray->config_.menu.items) {
    GtkWidget* widget = item.kind == MenuItem::Kind::Separator ? gtk_separator_menu_item_new()
                                                               : gtk_menu_item_new_with_label(item.text.c_str());
    if (item.kind == MenuItem::Kind::Normal) {
      gtk_widget_set_sensitive(widget, item.enabled);
      g_object_set_data_full(G_OBJECT(widget), "lumora-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(&GtkTray::on_item), tray.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
  }
  gtk_widget_show_all(tray->menu_);

  // XEmbed exists only on X11; there the icon waits for a tray even when none runs yet.
  if (on_x11()) {
    GdkPixbuf* pixbuf = pixbuf_from_image(tray->config_.icon);
    if (!pixbuf) return fail("the tray icon image is empty or malformed");
    std::tie(tray->icon_, tray->image_) = new_named_status_icon(tray->config_.id);
    if (!tray->icon_) {
      g_object_unref(pixbuf);
      return fail("GTK could not create the tray icon");
    }
    gtk_status_icon_set_from_pixbuf(tray->icon_, pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_title(tray->icon_, tray->config_.id.c_str());
    gtk_status_icon_set_tooltip_text(tray->icon_, tray->config_.tooltip.c_str());
    g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(&GtkTray::on_button), tray.get());
    g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(&GtkTray::on_button), tray.get());
    g_signal_connect(tray->icon_, "notify::embedded", G_CALLBACK(&GtkTray::on_embedded), tray.get());
    if (tray->image_) {
      g_signal_connect(tray->icon_, "size-changed", G_CALLBACK(&GtkTray::on_size_changed), tray.get());
      g_signal_connect(tray->image_, "notify::scale-factor", G_CALLBACK(&GtkTray::on_scale_changed), tray.get());
    }
    gtk_status_icon_set_visible(tray->icon_, TRUE);
  }

  GtkTray* self = tray.get();
  SniHandlers handlers;
  handlers.click = [self](MouseButton button, int x, int y) { self->deliver_click(button, x, y); };
  handlers.menu_item = [self](const std::string& id) {
    if (self->config_.on_menu_event) self->config_.on_menu_event(self->app_, MenuEvent{id});
  };
  handlers.activation_token = [](const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
    // The compositor lets the window that the click shows come to the front only with the
    // token of that click: the next present() hands it over.
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#else
    (void)token;
#endif
  };
  handlers.changed = [self] { self->choose(); };
  tray->sni_ = SniItem::create(tray->config_, std::move(handlers), &tray->sni_error_);
  tray->choose();
  return tray;
}

GtkTray::~GtkTray() {
  release();
  if (menu_) g_object_unref(menu_);
}

void GtkTray::release() {
  released_ = true;
  if (icon_) {
    // Taken off at exit, not lost: nothing is reported and nothing redrawn any more.
    g_signal_handlers_disconnect_by_data(icon_, this);
    if (image_) g_signal_handlers_disconnect_by_data(image_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    icon_ = nullptr;
  }
  if (sni_) sni_->flush();
}

bool GtkTray::xembed_present() const {
  return icon_ && (gtk_status_icon_is_embedded(icon_) || xembed_tray_running());
}

Result<> GtkTray::host_present() {
  if (xembed_present() || (sni_ && sni_->watcher_on_bus())) return success();
  std::string bus = sni_ ? "no StatusNotifierWatcher on the session bus" : sni_error_;
  return fail(on_x11() ? fmt::format("no system tray runs: no XEmbed tray on this display, {}", bus)
                       : fmt::format("no system tray runs: {}", bus));
}

bool GtkTray::shown() const {
  if (icon_ && gtk_status_icon_is_embedded(icon_)) return true;
  return sni_ && sni_->shown();
}

void GtkTray::choose() {
  if (sni_) {
    if (xembed_present()) sni_->withdraw();
    else if (sni_->watcher_present()) sni_->offer();
  }
  report();
}

bool GtkTray::taking_over() const {
  bool xembed_docking = icon_ && !gtk_status_icon_is_embedded(icon_) && xembed_tray_running();
  return xembed_docking || (sni_ && sni_->pending());
}

void GtkTray::report() {
  if (released_) return;
  bool now = shown();
  if (now == reported_shown_ || (!now && taking_over())) return;
  reported_shown_ = now;
  if (config_.on_shown_changed) config_.on_shown_changed(app_, now);
}

void GtkTray::on_embedded(GObject*, GParamSpec*, gpointer self) { static_cast<GtkTray*>(self)->choose(); }

gboolean GtkTray::on_size_changed(GtkStatusIcon*, gint size, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  tray->icon_size_ = size;
  return tray->draw_xembed_icon();
}

void GtkTray::on_scale_changed(GObject*, GParamSpec*, gpointer self) { static_cast<GtkTray*>(self)->draw_xembed_icon(); }

// GTK would draw the icon from one image scaled to the tray's size in logical pixels, which
// a HiDPI screen then doubles. Drawn here instead: from the image nearest the size in device
// pixels, as a surface of the screen's scale.
bool GtkTray::draw_xembed_icon() {
  if (!icon_ || !image_ || icon_size_ <= 0) return false;
  int scale = std::max(1, gtk_widget_get_scale_factor(image_));
  int pixels = icon_size_ * scale;
  const Image* source = image_for(config_, pixels);
  Image scaled;
  if (static_cast<int>(source->width) != pixels || static_cast<int>(source->height) != pixels) {
    scaled = scale_image(*source, pixels, pixels);
    source = &scaled;
  }
  GdkPixbuf* pixbuf = pixbuf_from_image(*source);
  if (!pixbuf) return false;
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, scale, nullptr);
  g_object_unref(pixbuf);
  gtk_image_set_from_surface(GTK_IMAGE(image_), surface);
  cairo_surface_destroy(surface);
  return true;
}

// A host's call stands for a whole click: the press, then the release.
void GtkTray::deliver_click(MouseButton button, int x, int y) {
  TrayEvent event;
  event.tray_id = config_.id;
  event.button = button;
  event.x = x;
  event.y = y;
  for (ButtonState state : {ButtonState::Down, ButtonState::Up}) {
    event.state = state;
    if (config_.on_tray_event) config_.on_tray_event(*this, event);
  }
  if (opens_tray_menu(event, config_)) pop_menu_at(x, y);
}

// Hosts that draw the menu themselves never ask; one that asks gets ours where GTK can place
// a menu at a screen position, which only X11 allows.
void GtkTray::pop_menu_at(int x, int y) {
  if (!on_x11() || !menu_ || config_.menu.items.empty()) return;
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

gboolean GtkTray::on_button(GtkStatusIcon* icon, GdkEventButton* ev, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  TrayEvent event;
  event.tray_id = tray->config_.id;
  event.x = ev->x_root;
  event.y = ev->y_root;
  GdkRectangle area{};
  GtkOrientation orientation;
  GdkScreen* screen = nullptr;
  if (gtk_status_icon_get_geometry(icon, &screen, &area, &orientation)) {
    event.rect_x = area.x;
    event.rect_y = area.y;
    event.rect_width = area.width;
    event.rect_height = area.height;
  }
  event.button = ev->button == 1 ? MouseButton::Left : ev->button == 3 ? MouseButton::Right : MouseButton::Middle;
  if (ev->type == GDK_2BUTTON_PRESS) {
    event.kind = TrayEvent::Kind::DoubleClick;
  } else if (ev->type == GDK_BUTTON_PRESS || ev->type == GDK_BUTTON_RELEASE) {
    event.kind = TrayEvent::Kind::Click;
    event.state = ev->type == GDK_BUTTON_PRESS ? ButtonState::Down : ButtonState::Up;
  } else {
    return FALSE;  // the third press of a triple click
  }
  if (tray->config_.on_tray_event) tray->config_.on_tray_event(*tray, event);
  if (opens_tray_menu(event, tray->config_) && tray->menu_)
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), reinterpret_cast<GdkEvent*>(ev));
  return TRUE;
}

void GtkTray::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumora-id"));
  if (tray->config_.on_menu_event) tray->config_.on_menu_event(tray->app_, MenuEvent{id ? id : ""});
}

}  // namespace lumora::fw::gtk
