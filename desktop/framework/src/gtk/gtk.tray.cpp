// GtkStatusIcon is deprecated in GTK 3 but is the one tray mechanism that reports left
// clicks with their button state.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "gtk/gtk.tray.h"

namespace lumora::fw::gtk {

Result<std::unique_ptr<GtkTray>> GtkTray::create(GtkApp& app, TrayConfig config) {
  GdkPixbuf* pixbuf = pixbuf_from_image(config.icon);
  if (!pixbuf) return fail("the tray icon image is empty or malformed");
  std::unique_ptr<GtkTray> tray(new GtkTray(app, std::move(config)));
  tray->icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (!tray->icon_) return fail("GTK could not create the tray icon");
  gtk_status_icon_set_name(tray->icon_, tray->config_.id.c_str());
  gtk_status_icon_set_title(tray->icon_, tray->config_.id.c_str());
  gtk_status_icon_set_tooltip_text(tray->icon_, tray->config_.tooltip.c_str());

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
  g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(&GtkTray::on_button), tray.get());
  g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(&GtkTray::on_button), tray.get());
  gtk_status_icon_set_visible(tray->icon_, TRUE);
  return tray;
}

GtkTray::~GtkTray() {
  release();
  if (menu_) g_object_unref(menu_);
}

void GtkTray::release() {
  if (icon_) {
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    icon_ = nullptr;
  }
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
  bool opens_menu = event.kind == TrayEvent::Kind::Click && event.state == ButtonState::Up &&
                    (ev->button == 3 || (ev->button == 1 && tray->config_.menu_on_left_click));
  if (opens_menu && tray->menu_ && !tray->config_.menu.items.empty())
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), reinterpret_cast<GdkEvent*>(ev));
  return TRUE;
}

void GtkTray::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumora-id"));
  if (tray->config_.on_menu_event) tray->config_.on_menu_event(tray->app_, MenuEvent{id ? id : ""});
}

}  // namespace lumora::fw::gtk
