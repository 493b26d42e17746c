#pragma once
// A StatusNotifierItem with its com.canonical.dbusmenu menu, written on GDBus alone: the
// tray of Wayland desktops, GNOME's and KDE's panels and waybar. Everything runs on the GTK
// main thread, whose main context dispatches the bus calls.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumora/framework/tray.h"

namespace lumora::fw::gtk {

struct SniHandlers {
  std::function<void(MouseButton, int x, int y)> click;  // Activate, SecondaryActivate, ContextMenu
  std::function<void(const std::string& id)> menu_item;  // a menu row was clicked
  std::function<void(const std::string& token)> activation_token;
  std::function<void()> changed;  // the watcher came or went, or the registration settled
};

class SniItem {
 public:
  // Exports the item and its menu on the session bus and starts watching for a watcher.
  // Null when there is no session bus or the objects cannot be exported.
  static std::unique_ptr<SniItem> create(const TrayConfig& config, SniHandlers handlers, std::string* error);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Whether org.kde.StatusNotifierWatcher has an owner right now (asked synchronously).
  bool watcher_on_bus();
  bool watcher_present() const { return watcher_present_; }
  // Offers the item to the watcher (now, and whenever a watcher appears), or withdraws it by
  // giving up the item's bus name, which every watcher takes as the item leaving.
  void offer();
  void withdraw();
  // Registered with a watcher that has a host showing the items.
  bool shown() const { return registered_ && host_registered_; }
  // A registration is under way whose outcome is not known yet.
  bool pending() const { return in_flight_; }
  // Sends whatever is queued on the bus (at exit, the reply to a quit).
  void flush();

 private:
  SniItem() = default;
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer self);
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                             GVariant*, gpointer self);
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer self);
  void register_with_watcher();
  void read_host_registered();
  // The registration ended in flight or not: whether the watcher took the item, and whether
  // a host shows it. Reports a change of shown().
  void end_registration(bool registered, bool host);
  GVariant* row_properties(int row, GVariant* wanted) const;
  GVariant* layout(int parent, int depth, GVariant* wanted) const;
  // Runs the row's click; false when the id names no clickable row.
  bool click_row(int row, const char* event_id);

  TrayConfig config_;
  SniHandlers handlers_;
  std::string bus_name_;
  GDBusConnection* bus_ = nullptr;
  std::vector<guint> objects_, signals_;
  guint watch_ = 0, owner_ = 0;
  // Bumped on every offer and withdraw, so that a late reply to an older registration is
  // not taken for the current one.
  unsigned generation_ = 0;
  bool watcher_present_ = false, wanted_ = false, name_owned_ = false;
  bool registered_ = false, host_registered_ = false;
  // Set from an offer to a watcher until the registration settles; its settling is reported
  // through `changed` even when shown() stays false, so a refusal is not missed.
  bool in_flight_ = false;
};

}  // namespace lumora::fw::gtk
