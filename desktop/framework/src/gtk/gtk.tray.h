#pragma once
#include "gtk/gtk.internal.h"
#include "gtk/gtk.sni.h"
#include "lumora/framework/tray.h"

namespace lumora::fw::gtk {

// The tray icon, shown by whichever tray the desktop runs, never by two at once:
// - an XEmbed system tray (X11 with _NET_SYSTEM_TRAY_S<screen> owned): a GtkStatusIcon,
//   which reports press and release of every button, as the left-release toggle needs;
// - else a StatusNotifierWatcher on the session bus (Wayland desktops, GNOME's and KDE's
//   panels, waybar): our StatusNotifierItem, whose host turns clicks into calls.
// A tray or watcher that appears later takes the icon then; xfce4-panel hosts both kinds,
// so the item is withdrawn whenever the XEmbed icon is embedded.
class GtkTray final : public TrayIcon {
 public:
  static Result<std::unique_ptr<GtkTray>> create(GtkApp& app, TrayConfig config);
  ~GtkTray() override;

  std::string id() const override { return config_.id; }
  App& app() override { return app_; }
  // Whether some tray host is running to show the icon now; the text says why not.
  Result<> host_present();
  // Whether a tray shows the icon right now.
  bool shown() const;
  // At exit: takes the icon off the XEmbed tray and sends what is queued on the bus. The
  // item is not unregistered: watchers drop it when the process's bus connection goes.
  void release();

 private:
  GtkTray(GtkApp& app, TrayConfig config) : app_(app), config_(std::move(config)) {}
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* ev, gpointer self);
  static void on_embedded(GObject*, GParamSpec*, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);
  static gboolean on_size_changed(GtkStatusIcon*, gint size, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  // Draws the XEmbed icon for the tray's size and the screen's scale; false if it cannot.
  bool draw_xembed_icon();
  bool xembed_present() const;
  // Hands the icon to the XEmbed tray or to the watcher, whichever is there, then reports.
  void choose();
  // Whether a tray is about to show the icon: one running but not yet holding it, or a
  // registration in flight.
  bool taking_over() const;
  // Tells the application when shown() has changed and the outcome is settled.
  void report();
  void deliver_click(MouseButton button, int x, int y);
  void pop_menu_at(int x, int y);

  GtkApp& app_;
  TrayConfig config_;
  GtkStatusIcon* icon_ = nullptr;  // only on X11
  GtkWidget* image_ = nullptr;     // what icon_'s window draws; lives as long as icon_
  int icon_size_ = 0;              // the tray's size for the icon, in logical pixels
  GtkWidget* menu_ = nullptr;
  std::unique_ptr<SniItem> sni_;
  std::string sni_error_;
  bool reported_shown_ = false;  // what on_shown_changed last said (nothing yet: not shown)
  bool released_ = false;        // at exit: the icon is going, and that is no loss to report
};

}  // namespace lumora::fw::gtk
