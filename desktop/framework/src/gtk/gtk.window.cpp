// A window with its webview: creation from the configuration, window operations and the
// state the page may ask about.
#include <cstring>

#include <fmt/format.h>

#include "core/bridge.h"
#include "core/page_answer.h"
#include "gtk/gtk.choice.h"
#include "gtk/gtk.internal.h"

namespace lumora::fw::gtk {

namespace {

// How long a maximize change that the window manager has not confirmed is taken as done.
// Window managers answer within milliseconds; one that refuses never answers.
constexpr guint kMaximizeGraceMs = 1500;

// Every page of the app lives under its origin's root.
const std::string kAppRoot = std::string(kAppOrigin) + "/";

bool is_app_uri(const char* uri) { return uri && is_app_address(uri, kAppOrigin); }

// A JavaScript string made from UTF-8 bytes (WebKit copies them).
JSCValue* js_string(JSCContext* js, std::string_view utf8) {
  GBytes* bytes = g_bytes_new_static(utf8.data(), utf8.size());
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return value;
}

// The grips of a frameless window: strips along its edges and squares at its corners, thin
// enough to leave the page's own controls usable.
constexpr int kGripEdge = 5;
constexpr int kGripCorner = 12;

struct Grip {
  GdkWindowEdge edge;
  GtkAlign halign, valign;
  const char* cursor;  // a CSS cursor name, which GDK maps to the theme's cursor
};

// Edges first: the corners, added later, lie above them.
constexpr Grip kGrips[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "se-resize"},
};

void on_grip_realize(GtkWidget* box, gpointer grip) {
  // The grip has no window of its own to draw in; the overlay gives each child one of the
  // child's size, so the cursor set there covers exactly the grip.
  GdkWindow* window = gtk_widget_get_window(box);
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), static_cast<const Grip*>(grip)->cursor);
  gdk_window_set_cursor(window, cursor);
  if (cursor) g_object_unref(cursor);
}

gboolean on_grip_press(GtkWidget* box, GdkEventButton* ev, gpointer grip) {
  if (ev->type != GDK_BUTTON_PRESS || ev->button != GDK_BUTTON_PRIMARY) return FALSE;
  // The real press, so the window manager (or a Wayland compositor) accepts the resize.
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(box)), static_cast<const Grip*>(grip)->edge,
                               static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                               static_cast<gint>(ev->y_root), ev->time);
  return TRUE;
}

}  // namespace

GtkWin::GtkWin(GtkApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

GtkWin::~GtkWin() {
  if (wanted_timer_) g_source_remove(wanted_timer_);
  if (slot_timer_) g_source_remove(slot_timer_);
}

Result<> GtkWin::alive() const {
  if (!window_) return fail(fmt::format("window {} no longer exists", config_.label));
  return success();
}

Result<> GtkWin::create() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return fail("GTK could not create a window");
  g_object_ref_sink(window_);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, config_.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(config_.width), static_cast<int>(config_.height));
  GdkGeometry hints{};
  int mask = 0;
  if (config_.min_width || config_.min_height) {
    hints.min_width = static_cast<int>(config_.min_width.value_or(0));
    hints.min_height = static_cast<int>(config_.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config_.max_width || config_.max_height) {
    hints.max_width = static_cast<int>(config_.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(config_.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(w, config_.resizable);
  gtk_window_set_decorated(w, config_.decorations);
  gtk_window_set_skip_taskbar_hint(w, config_.skip_taskbar);
  gtk_window_set_keep_above(w, config_.always_on_top);
  gtk_window_set_keep_below(w, config_.always_on_bottom);
  gtk_window_set_accept_focus(w, config_.focusable);
  gtk_window_set_focus_on_map(w, config_.focus);
  if (config_.x && config_.y) {
    gtk_window_move(w, static_cast<int>(*config_.x), static_cast<int>(*config_.y));
  } else if (config_.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }

  ucm_ = webkit_user_content_manager_new();
  const std::string source = app_.page_api_source(config_.label);
  const std::string allowed_pages = kAppRoot + "*";
  const char* allow[] = {allowed_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "lumora", nullptr);
  g_signal_connect(ucm_, "script-message-with-reply-received::lumora", G_CALLBACK(&GtkWin::on_message), this);

  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                          "user-content-manager", ucm_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_javascript(settings, !config_.javascript_disabled);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(webview_));
  // Without a frame the window manager offers no edges to resize by; the window brings its own.
  if (config_.resizable && !config_.decorations) add_grips(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show(overlay);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWin::on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWin::on_window_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWin::on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWin::on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkWin::on_focus), this);
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(&GtkWin::on_press), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(&GtkWin::on_decide_policy), this);
  g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(&GtkWin::on_web_process_terminated), this);
  draw_choice_lists(webview_);

  std::string url = config_.url;
  if (!url.empty() && url[0] == '/') url.erase(0, 1);
  webkit_web_view_load_uri(webview_, (kAppRoot + url).c_str());

  gtk_widget_show(GTK_WIDGET(webview_));
  if (config_.maximized) gtk_window_maximize(w);
  if (config_.visible) gtk_widget_show(window_);
  return success();
}

void GtkWin::add_grips(GtkOverlay* overlay) {
  for (const Grip& grip : kGrips) {
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_set_halign(box, grip.halign);
    gtk_widget_set_valign(box, grip.valign);
    bool corner = grip.halign != GTK_ALIGN_FILL && grip.valign != GTK_ALIGN_FILL;
    gtk_widget_set_size_request(box, corner ? kGripCorner : grip.halign == GTK_ALIGN_FILL ? -1 : kGripEdge,
                                corner ? kGripCorner : grip.valign == GTK_ALIGN_FILL ? -1 : kGripEdge);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "realize", G_CALLBACK(on_grip_realize), const_cast<Grip*>(&grip));
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_grip_press), const_cast<Grip*>(&grip));
    gtk_overlay_add_overlay(overlay, box);
    gtk_widget_show(box);
    grips_.push_back(box);
  }
}

// --- window operations -------------------------------------------------------------

Result<> GtkWin::show() {
  if (auto r = alive(); !r) return r;
  if (kept_ && !gtk_widget_get_visible(window_)) {
    // Back where the user left it, not wherever the window manager would place a new window.
    gtk_window_move(gtk_window(), kept_->x, kept_->y);
    gtk_window_resize(gtk_window(), kept_->width, kept_->height);
  }
  gtk_widget_show(window_);
  return success();
}

Result<> GtkWin::hide() {
  if (auto r = alive(); !r) return r;
  if (gtk_widget_get_visible(window_)) {
    // Centring is for the window's first showing only: GTK would centre it again at every
    // show. A maximized window keeps its restored geometry with the window manager.
    gtk_window_set_position(gtk_window(), GTK_WIN_POS_NONE);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    bool full = gdk && (gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
    if (!full) {
      GdkRectangle g{};
      gtk_window_get_position(gtk_window(), &g.x, &g.y);
      gtk_window_get_size(gtk_window(), &g.width, &g.height);
      kept_ = g;
    }
  }
  gtk_widget_hide(window_);
  return success();
}

Result<> GtkWin::minimize() {
  if (auto r = alive(); !r) return r;
  gtk_window_iconify(gtk_window());
  minimized_ = true;
  return success();
}

Result<> GtkWin::unminimize() {
  if (auto r = alive(); !r) return r;
  gtk_window_deiconify(gtk_window());
  minimized_ = false;
  return success();
}

void GtkWin::expect_maximized(bool wanted) {
  // The window manager confirms asynchronously; until it does (or the grace time passes),
  // the state asked for is the state reported, so a query right after a toggle is right.
  wanted_maximized_ = wanted;
  if (wanted_timer_) g_source_remove(wanted_timer_);
  wanted_timer_ = g_timeout_add(kMaximizeGraceMs, [](gpointer self) -> gboolean {
    auto* win = static_cast<GtkWin*>(self);
    win->wanted_maximized_.reset();
    win->wanted_timer_ = 0;
    return G_SOURCE_REMOVE;
  }, this);
}

Result<> GtkWin::maximize() {
  if (auto r = alive(); !r) return r;
  expect_maximized(true);
  gtk_window_maximize(gtk_window());
  return success();
}

Result<> GtkWin::unmaximize() {
  if (auto r = alive(); !r) return r;
  expect_maximized(false);
  gtk_window_unmaximize(gtk_window());
  return success();
}

Result<> GtkWin::set_focus() {
  if (auto r = alive(); !r) return r;
  gtk_window_present_with_time(gtk_window(), GDK_CURRENT_TIME);
  return success();
}

Result<bool> GtkWin::is_visible() {
  if (auto r = alive(); !r) return r.error();
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<bool> GtkWin::is_maximized() {
  if (auto r = alive(); !r) return r.error();
  if (wanted_maximized_) return *wanted_maximized_;
  return maximized_;
}

Result<bool> GtkWin::is_minimized() {
  if (auto r = alive(); !r) return r.error();
  return minimized_;
}

bool GtkWin::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }

Result<bool> GtkWin::toggle_maximize() {
  auto now = is_maximized();
  if (!now) return now.error();
  auto r = now.value() ? unmaximize() : maximize();
  if (!r) return r.error();
  return !now.value();
}

Result<> GtkWin::start_drag() {
  if (auto r = alive(); !r) return r;
  if (!press_.valid || !press_.device) return fail("no mouse press to start a window move from");
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkModifierType mask{};
  if (gw) gdk_device_get_state(press_.device, gw, nullptr, &mask);
  guint button_mask = press_.button == 1 ? GDK_BUTTON1_MASK : press_.button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
  // A quick click is over before the page asks; starting a move then would leave the
  // window manager in a move that no release ends.
  if (!(mask & button_mask)) return fail("the mouse button is no longer pressed");
  gtk_window_begin_move_drag(gtk_window(), static_cast<gint>(press_.button), static_cast<gint>(press_.x_root),
                             static_cast<gint>(press_.y_root), press_.time);
  press_.valid = false;
  return success();
}

void GtkWin::on_window_event(std::function<void(const WindowEvent&)> handler) { handler_ = std::move(handler); }

void GtkWin::deliver(WindowEventKind kind, CloseRequest* close) {
  if (!handler_) return;
  // Copy: a handler may replace itself while it runs.
  auto handler = handler_;
  handler(WindowEvent{kind, close});
}

void GtkWin::evaluate(const std::string& script) {
  if (!webview_) return;
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool GtkWin::shows_app_page() const {
  const char* uri = webview_ ? webkit_web_view_get_uri(webview_) : nullptr;
  return uri && is_app_page_address(uri, kAppOrigin);
}

Result<std::string> GtkWin::hold_answer(std::string text) {
  auto path = slots_.hold(std::move(text), AnswerSlots::Clock::now());
  if (!path) return path.error();
  arm_slot_timer();
  return std::string(kAppOrigin) + path.value();
}

void GtkWin::arm_slot_timer() {
  // One timer at a time, set for the first slot to run out; a slot added later runs out later.
  if (slot_timer_) return;
  auto wait = slots_.sweep(AnswerSlots::Clock::now());
  if (!wait) return;
  slot_timer_ = g_timeout_add(static_cast<guint>(wait->count()) + 1, [](gpointer self) -> gboolean {
    auto* win = static_cast<GtkWin*>(self);
    win->slot_timer_ = 0;
    win->arm_slot_timer();
    return G_SOURCE_REMOVE;
  }, this);
}

// --- signal handlers -----------------------------------------------------------------

gboolean GtkWin::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* win = static_cast<GtkWin*>(self);
  CloseRequest request;
  win->deliver(WindowEventKind::CloseRequested, &request);
  if (request.prevented()) return TRUE;
  // Not prevented: the window goes; with it the last one, the application ends.
  win->deliver(WindowEventKind::Destroyed);
  win->app_.exit(0);
  return TRUE;
}

gboolean GtkWin::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* win = static_cast<GtkWin*>(self);
  if (ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    win->maximized_ = ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    if (win->wanted_maximized_ && *win->wanted_maximized_ == win->maximized_) {
      win->wanted_maximized_.reset();
      if (win->wanted_timer_) g_source_remove(win->wanted_timer_);
      win->wanted_timer_ = 0;
    }
  }
  if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) win->minimized_ = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  // A maximized or full-screen window has no edges to drag; the page gets them back.
  bool filling = ev->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
  for (GtkWidget* grip : win->grips_) gtk_widget_set_visible(grip, !filling);
  return FALSE;
}

gboolean GtkWin::on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer self) {
  auto* win = static_cast<GtkWin*>(self);
  if (ev->width != win->last_w_ || ev->height != win->last_h_) {
    win->last_w_ = ev->width;
    win->last_h_ = ev->height;
    win->deliver(WindowEventKind::Resized);
  }
  if (ev->x != win->last_x_ || ev->y != win->last_y_) {
    win->last_x_ = ev->x;
    win->last_y_ = ev->y;
    win->deliver(WindowEventKind::Moved);
  }
  return FALSE;
}

gboolean GtkWin::on_focus(GtkWidget*, GdkEventFocus*, gpointer self) {
  static_cast<GtkWin*>(self)->deliver(WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkWin::on_press(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* win = static_cast<GtkWin*>(self);
  if (ev->type == GDK_BUTTON_PRESS) {
    win->press_ = RecordedPress{true, ev->button, ev->x_root, ev->y_root, ev->time, gdk_event_get_device(reinterpret_cast<GdkEvent*>(ev))};
  }
  return FALSE;  // the page still gets the press
}

gboolean GtkWin::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                  gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The page never leaves the app's origin: a dropped file or a link without a target
    // would otherwise replace it, and a remote page must never reach the commands.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_app_uri(uri)) webkit_policy_decision_use(d);
    else webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A new browsing context (target=_blank): web links go to the default browser; nothing
    // opens inside the shell.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_web_link(uri)) {
      if (auto r = static_cast<GtkWin*>(self)->app_.desktop().open_uri(uri); !r)
        g_printerr("lumora: cannot open %s in the browser: %s\n", uri, r.error().text.c_str());
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

void GtkWin::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  g_printerr("lumora: the web process ended (%s); reloading the page\n",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit");
  webkit_web_view_reload(view);
}

namespace {

// The refusal of a message that is no JSON text, naming its command when it has a short one.
std::string refusal_of_value(JSCValue* value) {
  const char* why = "the call must come as its JSON text";
  if (!jsc_value_is_object(value)) return fmt::format("the call is refused: {}", why);
  JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
  std::string name;
  if (cmd && jsc_value_is_string(cmd)) {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(cmd), &g_free);
    if (text && std::strlen(text.get()) <= kMaxNameBytes) name = text.get();
  }
  if (cmd) g_object_unref(cmd);
  jsc_context_clear_exception(jsc_value_get_context(value));
  return name.empty() ? fmt::format("the call is refused: {}", why) : fmt::format("command {} refused: {}", name, why);
}

}  // namespace

gboolean GtkWin::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* win = static_cast<GtkWin*>(self);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Native code cannot reject with a plain value, so a failure comes in the envelope the
  // page-API script unwraps, {ok: false, json} or {ok: false, text}; so does a string value,
  // {ok: true, text}, and a large one by its slot, {ok, fetch}. The common answer, a value's
  // JSON, stays a bare string, as cheap as a reply can be. Every call gets exactly one reply.
  auto send = [js, reply](bool ok, const char* kind, std::string text) {
    JSCValue* value = js_string(js, text);
    // The page's copy is the one that counts from here on: a large answer is held once
    // fewer while WebKit sends it.
    std::string().swap(text);
    JSCValue* answer = value;
    if (!ok || std::string_view(kind) != "json") {
      answer = jsc_value_new_object(js, nullptr, nullptr);
      JSCValue* flag = jsc_value_new_boolean(js, ok);
      jsc_value_object_set_property(answer, "ok", flag);
      g_object_unref(flag);
      jsc_value_object_set_property(answer, kind, value);
      g_object_unref(value);
    }
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  Responder responder = page_responder(send, [win](std::string text) { return win->hold_answer(std::move(text)); });
  // Nothing may leave a GTK signal handler: a fault in answering a call becomes its rejection.
  try {
    // A call comes as its JSON text, measured before it is read. Anything else is refused
    // unconverted: turning a value of a few hundred megabytes into JSON would hold this
    // thread for a minute; only its command is read, to name it.
    if (!jsc_value_is_string(value)) {
      responder.reject(refusal_of_value(value));
      return TRUE;
    }
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    if (!text) {
      jsc_context_clear_exception(js);
      responder.reject("the call is no text");
      return TRUE;
    }
    win->app_.handle_call(*win, std::string_view(text.get()), responder, win->shows_app_page());
  } catch (const std::exception& e) {
    responder.reject(fmt::format("the call failed: {}", e.what()));
  } catch (...) {
    responder.reject("the call failed");
  }
  return TRUE;
}

}  // namespace lumora::fw::gtk
