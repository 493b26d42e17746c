// The StatusNotifierItem and its dbusmenu. Hosts differ in what they read and call: the
// full property set is exported because GNOME's extension fails on an item that lacks one,
// ItemIsMenu is false because hosts take a missing one as true (and would then never send
// Activate), and a menu click may arrive as Event or as EventGroup.
#include "gtk/gtk.sni.h"

#include <unistd.h>

#include <fmt/format.h>

namespace lumora::fw::gtk {

namespace {

// The watcher's well-known bus name doubles as its interface name, so every call and subscription
// to the watcher passes it twice.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The host finds the menu through the item's Menu property, which answers with this path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The menu never changes while the program runs, so its layout keeps its first revision.
constexpr guint32 kLayoutRevision = 1;

// Parsed once in create, which exports only the first interface of the node; the names here must
// match the strings compared in on_item_property and on_item_call, since any other property name
// answers an UnknownProperty error.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Rows are addressed by integer ids; GetLayout always answers with kLayoutRevision because the
// layout is built from the unchanging config.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

// The icon as the protocol wants it: ARGB32 in network byte order, row by row; one entry per
// size, for the host to pick the one that fits its panel and scale.
void add_pixmap(GVariantBuilder* list, const Image& image) {
  // Counted in size_t so width times height cannot overflow int: a 22 by 22 icon gives 484 pixels
  // and needs 1936 bytes. An empty image, or pixel data shorter than that, is skipped without
  // adding an entry.
  std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (!pixels || image.rgba.size() < pixels * 4) return;
  std::vector<guint8> argb(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    // Each pixel's RGBA bytes are moved to A, R, G, B: a half-transparent red (255, 0, 0, 128)
    // becomes 128, 255, 0, 0.
    argb[i * 4 + 0] = image.rgba[i * 4 + 3];
    argb[i * 4 + 1] = image.rgba[i * 4 + 0];
    argb[i * 4 + 2] = image.rgba[i * 4 + 1];
    argb[i * 4 + 3] = image.rgba[i * 4 + 2];
  }
  // The bytes are copied into the new variant, so argb may go when this function returns; the
  // floating variant is taken over by the builder through the @ay in the next line.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  g_variant_builder_add(list, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height), bytes);
}

// Explicit sizes replace the single icon: config.icon is used only when icon_sizes is empty. If
// every image is skipped the array is empty.
GVariant* pixmaps(const TrayConfig& config) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (config.icon_sizes.empty()) add_pixmap(&list, config.icon);
  for (const Image& image : config.icon_sizes) add_pixmap(&list, image);
  return g_variant_builder_end(&list);
}

// An empty a(iiay), for the overlay and attention icons and the tooltip's icon.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Whether a property is among those asked for; an empty list asks for all.
bool wanted_property(GVariant* wanted, const char* name) {
  // A null or empty list means every property, so row_properties(id, nullptr) yields the full set.
  if (!wanted || g_variant_n_children(wanted) == 0) return true;
  // Only the array is freed below; the strings inside belong to wanted and must not be freed.
  const gchar** names = g_variant_get_strv(wanted, nullptr);
  bool found = false;
  // Stops at the first match.
  for (const gchar** n = names; *n && !found; ++n) found = g_str_equal(*n, name);
  g_free(names);
  return found;
}

void add_property(GVariantBuilder* props, GVariant* wanted, const char* name, GVariant* value) {
  // The value arrives floating: a wanted one is consumed by the builder, an unwanted one is sunk
  // and dropped so it does not leak.
  if (wanted_property(wanted, name)) g_variant_builder_add(props, "{sv}", name, value);
  else g_variant_unref(g_variant_ref_sink(value));
}

// A pending call's owner and the registration it belongs to.
struct Pending {
  // The item the reply is for; the callback reaches it only after comparing generations.
  SniItem* item;
  // A copy of generation_ at the time of the call: offer, withdraw and a vanished watcher each
  // bump the item's counter, so a reply belonging to an earlier registration is dropped.
  unsigned generation;
};

}  // namespace

// Exports the item and its menu on the session bus and starts watching for the watcher, but owns
// no bus name yet: that waits for offer. On failure *error is written and nullptr returned, and
// the partly built item is destroyed, which undoes what it had exported.
std::unique_ptr<SniItem> SniItem::create(const TrayConfig& config, SniHandlers handlers, std::string* error) {
  GError* err = nullptr;
  // The connection's reference is handed to the item in bus_ and released in the destructor.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    *error = fmt::format("no session bus: {}", err ? err->message : "unknown error");
    g_clear_error(&err);
    return nullptr;
  }
  std::unique_ptr<SniItem> item(new SniItem());
  item->config_ = config;
  item->handlers_ = std::move(handlers);
  // Set before the exports, so a failed export still releases the bus when the unique_ptr destroys
  // the item.
  item->bus_ = bus;
  // The name the protocol suggests: unique per process and per item.
  item->bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());

  // Static so the tables outlive every registration; each callback gets the item as its user data.
  static const GDBusInterfaceVTable item_vtable = {&SniItem::on_item_call, &SniItem::on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {&SniItem::on_menu_call, &SniItem::on_menu_property, nullptr, {}};
  struct Export {
    const char* xml;
    const char* path;
    const GDBusInterfaceVTable* vtable;
  };
  for (const Export& e : {Export{kItemXml, kItemPath, &item_vtable}, Export{kMenuXml, kMenuPath, &menu_vtable}}) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(e.xml, &err);
    // Each XML describes exactly one interface, hence interfaces[0]. No free function is given:
    // the item unregisters its objects itself in the destructor.
    guint id = node ? g_dbus_connection_register_object(bus, e.path, node->interfaces[0], e.vtable, item.get(),
                                                        nullptr, &err)
                    : 0;
    if (node) g_dbus_node_info_unref(node);
    if (!id) {
      *error = fmt::format("cannot export {}: {}", e.path, err ? err->message : "unknown error");
      g_clear_error(&err);
      return nullptr;
    }
    // Kept so the destructor can unregister both objects.
    item->objects_.push_back(id);
  }
  // Only signals sent by the watcher's name on its path reach on_host_signal.
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
    item->signals_.push_back(g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherName, signal, kWatcherPath,
                                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            &SniItem::on_host_signal, item.get(), nullptr));
  }
  // GIO calls on_watcher_appeared or on_watcher_vanished soon after this, depending on whether the
  // watcher already owns its name, and again each time that changes.
  item->watch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &SniItem::on_watcher_appeared, &SniItem::on_watcher_vanished,
                                                item.get(), nullptr);
  return item;
}

SniItem::~SniItem() {
  // The watch and the name go first so no callback runs into a half-torn item; the subscriptions
  // and objects belong to bus_, which is released last.
  if (watch_) g_bus_unwatch_name(watch_);
  if (owner_) g_bus_unown_name(owner_);
  for (guint id : signals_) g_dbus_connection_signal_unsubscribe(bus_, id);
  for (guint id : objects_) g_dbus_connection_unregister_object(bus_, id);
  if (bus_) g_object_unref(bus_);
}

// A blocking NameHasOwner query with a 2000 ms timeout; a failed or late call counts as no
// watcher.
bool SniItem::watcher_on_bus() {
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

// Blocks until queued outgoing messages have been written, so answers reach the bus before the
// process ends.
void SniItem::flush() { g_dbus_connection_flush_sync(bus_, nullptr, nullptr); }

// Does nothing while already offered. The generation bump drops any reply to an earlier
// registration. in_flight_ is set only when a watcher exists, since otherwise no answer will come.
// The first offer owns the name and on_name_acquired registers; once the name is held,
// registration happens here; while it is still being acquired, on_name_acquired will do it.
void SniItem::offer() {
  if (wanted_) return;
  wanted_ = true;
  ++generation_;
  in_flight_ = watcher_present_;
  if (!owner_)
    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &SniItem::on_name_acquired, &SniItem::on_name_lost, this, nullptr);
  else if (name_owned_ && watcher_present_)
    register_with_watcher();
}

// Releases the bus name, which takes the item off the watcher, and bumps the generation so pending
// replies are ignored; the host flag is kept as it was.
void SniItem::withdraw() {
  if (!wanted_) return;
  wanted_ = false;
  ++generation_;
  if (owner_) g_bus_unown_name(owner_);
  owner_ = 0;
  name_owned_ = false;
  end_registration(false, host_registered_);
}

// Notifies when shown() changes, and also when a registration was waiting, so a caller learns the
// outcome even if nothing visible changed: a refused registration leaves a hidden item hidden but
// still fires changed.
void SniItem::end_registration(bool registered, bool host) {
  bool before = shown();
  bool was_in_flight = in_flight_;
  in_flight_ = false;
  registered_ = registered;
  host_registered_ = host;
  if ((before != shown() || was_in_flight) && handlers_.changed) handlers_.changed();
}

// Handlers are told even when the item is not wanted, since the watcher's presence itself changed.
void SniItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->watcher_present_ = true;
  // A panel started late, or restarted: it gets the item now (or once the name is ours).
  if (item->wanted_) item->in_flight_ = true;
  if (item->wanted_ && item->name_owned_) item->register_with_watcher();
  if (item->handlers_.changed) item->handlers_.changed();
}

// The generation bump drops replies that can no longer matter; changed may fire from
// end_registration and again here when the watcher had been known present.
void SniItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  bool was = item->watcher_present_;
  item->watcher_present_ = false;
  ++item->generation_;
  item->end_registration(false, false);
  if (was && item->handlers_.changed) item->handlers_.changed();
}

// Registers only if the item is wanted and a watcher is there; otherwise on_watcher_appeared or
// offer does it later.
void SniItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->name_owned_ = true;
  if (item->wanted_ && item->watcher_present_) item->register_with_watcher();
}

// Without the name the watcher cannot reach the item, so it is no longer registered; the host flag
// is kept.
void SniItem::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->name_owned_ = false;
  item->end_registration(false, item->host_registered_);
}

// The Pending is freed by the callback's unique_ptr on every path, including the stale and failed
// ones.
void SniItem::register_with_watcher() {
  in_flight_ = true;
  auto* pending = new Pending{this, generation_};
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        // A reply from before the latest offer, withdraw or watcher loss: only its resources are
        // released.
        if (p->generation != p->item->generation_) {
          if (reply) g_variant_unref(reply);
          g_clear_error(&err);
          return;
        }
        // A refusal ends the waiting registration as not registered and with no host.
        if (!reply) {
          g_printerr("lumora: the StatusNotifierWatcher refused the tray icon: %s\n", err ? err->message : "");
          g_clear_error(&err);
          p->item->end_registration(false, false);
          return;
        }
        g_variant_unref(reply);
        // Acceptance alone does not show the icon: whether a host is registered is asked next,
        // under the same generation.
        p->item->read_host_registered();
      },
      pending);
}

// Asks the watcher's IsStatusNotifierHostRegistered property; the end_registration(true, host) it
// leads to also clears in_flight_.
void SniItem::read_host_registered() {
  auto* pending = new Pending{this, generation_};
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        // A watcher that does not say is taken at its word that it shows the item.
        bool host = true;
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          // Only a boolean answer can change host; a missing or wrongly typed one keeps true.
          if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
          if (value) g_variant_unref(value);
          g_variant_unref(reply);
        }
        // Checked after the reply is released, so a stale answer frees everything and changes
        // nothing.
        if (p->generation != p->item->generation_) return;
        p->item->end_registration(true, host);
      },
      pending);
}

// Ignored until the item is registered. A new host shows the item at once; a host leaving needs
// the property read again.
void SniItem::on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                             GVariant*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  if (!item->registered_) return;
  if (g_str_equal(signal, "StatusNotifierHostRegistered")) item->end_registration(true, true);
  else item->read_host_registered();  // another host may still be there
}

// --- the item ---------------------------------------------------------------------------

GVariant* SniItem::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer self) {
  // Builds each value fresh on every read, so a property always reflects config_ as it is.
  auto* item = static_cast<SniItem*>(self);
  const TrayConfig& c = item->config_;
  std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(c.id.c_str());
  // The title is the tooltip text; there is no separate title in the config.
  if (n == "Title") return g_variant_new_string(c.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // The icon comes as pixels: it is embedded in the executable, not installed in a theme.
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName")
    return g_variant_new_string("");
  // Encoded anew on each read of the property.
  if (n == "IconPixmap") return pixmaps(c);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  // Empty icon name, no icon pixmaps, the tooltip text as the title, and an empty description.
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), c.tooltip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  // Any name not matched above answers UnknownProperty.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void SniItem::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  std::string_view m = method;
  // Answered before acting: acting may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Activate maps to the left button, ContextMenu to the right, SecondaryActivate to the middle.
  if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
    gint32 x = 0, y = 0;
    // All three methods take (ii) per kItemXml, so the same unpacking serves them.
    g_variant_get(params, "(ii)", &x, &y);
    MouseButton button = m == "Activate" ? MouseButton::Left
                         : m == "ContextMenu" ? MouseButton::Right
                                              : MouseButton::Middle;
    if (item->handlers_.click) item->handlers_.click(button, x, y);
  } else if (m == "ProvideXdgActivationToken") {
    const gchar* token = nullptr;
    // The token is borrowed from params and is valid only during this call.
    g_variant_get(params, "(&s)", &token);
    if (item->handlers_.activation_token && token) item->handlers_.activation_token(token);
  }
  // Scroll: the icon has nothing to scroll.
}

// --- the menu ---------------------------------------------------------------------------
// Row ids: 0 is the root, row i of the menu is i + 1.

GVariant* SniItem::row_properties(int row, GVariant* wanted) const {
  // Row 0 is the root; any other row indexes config_.menu.items at row - 1 without a bounds check,
  // so callers pass only ids from 0 to the number of items.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (row == 0) {
    add_property(&props, wanted, "children-display", g_variant_new_string("submenu"));
  } else {
    const MenuItem& item = config_.menu.items[static_cast<std::size_t>(row - 1)];
    if (item.kind == MenuItem::Kind::Separator) {
      add_property(&props, wanted, "type", g_variant_new_string("separator"));
    } else {
      add_property(&props, wanted, "type", g_variant_new_string("standard"));
      add_property(&props, wanted, "label", g_variant_new_string(item.text.c_str()));
      add_property(&props, wanted, "enabled", g_variant_new_boolean(item.enabled));
    }
    // Every row but the root, separators included, is marked visible.
    add_property(&props, wanted, "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// Only the root has children, so only it recurses. A depth of -1 or 1 from the root gives the root
// and each row with empty children; a depth of 0 gives the root alone, and any other parent gives
// that row alone.
GVariant* SniItem::layout(int parent, int depth, GVariant* wanted) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (parent == 0 && depth != 0) {
    for (std::size_t i = 0; i < config_.menu.items.size(); ++i)
      g_variant_builder_add(&children, "v", layout(static_cast<int>(i) + 1, depth - 1, wanted));
  }
  // The @ formats take over the floating properties and children.
  return g_variant_new("(i@a{sv}@av)", parent, row_properties(parent, wanted), g_variant_builder_end(&children));
}

// Returns false for ids out of range, the root and separators; true for any normal row, even when
// the event was not a click. The row's enabled flag is checked again so a disabled row does
// nothing.
bool SniItem::click_row(int row, const char* event_id) {
  if (row < 1 || static_cast<std::size_t>(row) > config_.menu.items.size()) return false;
  const MenuItem& item = config_.menu.items[static_cast<std::size_t>(row - 1)];
  if (item.kind != MenuItem::Kind::Normal) return false;
  // "opened", "closed" and "hovered" come too; only a click acts.
  if (g_str_equal(event_id, "clicked") && item.enabled && handlers_.menu_item) handlers_.menu_item(item.id);
  return true;
}

GVariant* SniItem::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** error, gpointer) {
  std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  // An empty string array.
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void SniItem::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  std::string_view m = method;
  const int rows = static_cast<int>(item->config_.menu.items.size());
  // Accepts 0, the root, through the number of items, matching what row_properties may index.
  auto known = [rows](gint32 id) { return id >= 0 && id <= rows; };
  auto no_such_row = [invocation](gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  };

  if (m == "GetLayout") {
    gint32 parent = 0, depth = -1;
    GVariant* wanted = nullptr;
    // The @as unpacking gives a reference to wanted, released once the reply is sent.
    g_variant_get(params, "(ii@as)", &parent, &depth, &wanted);
    // An unknown parent answers InvalidArgs rather than an empty layout.
    if (known(parent))
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, item->layout(parent, depth, wanted)));
    else
      no_such_row(parent);
    g_variant_unref(wanted);
  } else if (m == "GetGroupProperties") {
    GVariant *ids = nullptr, *wanted = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &wanted);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gsize n = 0;
    // The ids are borrowed from the ids variant and stay valid until it is released below.
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    // An empty list asks for every row.
    for (gint32 id = 0; n == 0 && id <= rows; ++id)
      g_variant_builder_add(&out, "(i@a{sv})", id, item->row_properties(id, wanted));
    // Unknown ids are skipped without an error; a repeated id is answered each time it appears.
    for (gsize i = 0; i < n; ++i)
      if (known(list[i])) g_variant_builder_add(&out, "(i@a{sv})", list[i], item->row_properties(list[i], wanted));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    g_variant_unref(ids);
    g_variant_unref(wanted);
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    // Sinking takes ownership of the floating dictionary so it can be searched and then released.
    // A separator row asked for its label has no such key and gets the error.
    GVariant* props = known(id) ? g_variant_ref_sink(item->row_properties(id, nullptr)) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    if (value)
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    else
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "menu item %d has no property %s", id, name);
    if (value) g_variant_unref(value);
    if (props) g_variant_unref(props);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    // The data and timestamp arguments are skipped.
    g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
    // Copied because the borrowed string belongs to params, which may not outlive the answered
    // invocation.
    std::string event(event_id);
    if (id == 0 || known(id)) {
      // Answered before acting: acting may end the program.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      item->click_row(id, event.c_str());
    } else {
      no_such_row(id);
    }
  } else if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    std::vector<std::pair<gint32, std::string>> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event_id = nullptr;
    GVariant* data = nullptr;
    guint32 time = 0;
    // Each round of the loop frees the previous values, so event_id is copied into clicks.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event_id, &data, &time)) {
      if (id == 0 || known(id)) clicks.emplace_back(id, event_id);
      else g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(events);
    // Answered before acting, as with Event: a click may end the program.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    // Acted on in the order the host sent them.
    for (const auto& [row, event] : clicks) item->click_row(row, event.c_str());
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    // Never needs an update: the layout stays at kLayoutRevision.
    if (known(id)) g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    else no_such_row(id);
  } else if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(params, "(@ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gsize n = 0;
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    for (gsize i = 0; i < n; ++i)
      if (!known(list[i])) g_variant_builder_add(&errors, "i", list[i]);
    // No row ever needs an update, so the first list is always empty; the second lists the unknown
    // ids.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
    g_variant_unref(ids);
  } else {
    // Any name outside kMenuXml answers UnknownMethod.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

}  // namespace lumora::fw::gtk
