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
  bool xembed_present() const;
  // Hands the icon to the XEmbed tray or to the watcher, whichever is there.
  void choose();
  void deliver_click(MouseButton button, int x, int y);
  void pop_menu_at(int x, int y);

  GtkApp& app_;
  TrayConfig config_;
  GtkStatusIcon* icon_ = nullptr;  // only on X11
  GtkWidget* menu_ = nullptr;
  std::unique_ptr<SniItem> sni_;
  std::string sni_error_;
};

}  // namespace lumora::fw::gtk
