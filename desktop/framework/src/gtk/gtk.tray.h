#pragma once
#include "gtk/gtk.internal.h"
#include "lumora/framework/tray.h"

namespace lumora::fw::gtk {

// A tray icon on the XEmbed system tray (GtkStatusIcon): it reports press and release of
// every button, which the left-release toggle needs; indicator-style trays cannot.
class GtkTray final : public TrayIcon {
 public:
  static Result<std::unique_ptr<GtkTray>> create(GtkApp& app, TrayConfig config);
  ~GtkTray() override;

  std::string id() const override { return config_.id; }
  App& app() override { return app_; }
  // Takes the icon off the tray (at exit).
  void release();

 private:
  GtkTray(GtkApp& app, TrayConfig config) : app_(app), config_(std::move(config)) {}
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* ev, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);

  GtkApp& app_;
  TrayConfig config_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace lumora::fw::gtk
