#pragma once
// The GTK 3 + WebKitGTK backend's own types. Everything here runs on the GTK main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "lumora/framework/app.h"
#include "lumora/framework/builder.h"
#include "lumora/framework/context.h"
#include "lumora/framework/invoke.h"
#include "core/answer_slots.h"
#include "core/backend_app.h"
#include "gtk/gtk.desktop.h"
#include "image/pixbuf.h"

namespace lumora::fw::gtk {

class GtkApp;

// The press that may start a window move, recorded from the webview's own event.
struct RecordedPress {
  bool valid = false;
  guint button = 0;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
  GdkDevice* device = nullptr;  // owned by GDK's device manager
};

class GtkWin final : public Window {
 public:
  GtkWin(GtkApp& app, WindowConfig config);
  ~GtkWin() override;

  // Creates the GtkWindow and its webview and starts loading the page.
  Result<> create();

  std::string label() const override { return config_.label; }
  Result<> show() override;
  Result<> hide() override;
  Result<> minimize() override;
  Result<> unminimize() override;
  Result<> maximize() override;
  Result<> unmaximize() override;
  Result<> set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  void on_window_event(std::function<void(const WindowEvent&)> handler) override;

  // Built-ins the page may ask for.
  Result<> start_drag();
  Result<bool> toggle_maximize();
  bool is_focused() const;
  const WindowConfig& config() const { return config_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* webview() const { return webview_; }

  // Evaluates a script in the page's main world; the result is not looked at.
  void evaluate(const std::string& script);
  // Whether the webview currently shows the app's own page.
  bool shows_app_page() const;
  // The large answers waiting for this window's page, which the origin serves (see AnswerSlots).
  AnswerSlots& answer_slots() { return slots_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* ev, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void deliver(WindowEventKind kind, CloseRequest* close = nullptr);
  void expect_maximized(bool wanted);
  void add_grips(GtkOverlay* overlay);
  // The answer's slot address on the origin, for the page to fetch; fails when the slots are full.
  Result<std::string> hold_answer(std::string text);
  void arm_slot_timer();
  Result<> alive() const;

  GtkApp& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  std::function<void(const WindowEvent&)> handler_;
  bool maximized_ = false, minimized_ = false;
  std::optional<bool> wanted_maximized_;  // a maximize change asked for and not yet confirmed
  guint wanted_timer_ = 0;
  int last_x_ = -1, last_y_ = -1, last_w_ = -1, last_h_ = -1;
  RecordedPress press_;
  std::optional<GdkRectangle> kept_;  // position and size when last hidden
  std::vector<GtkWidget*> grips_;     // the resize grips at the edges, owned by the window
  AnswerSlots slots_;                 // large answers waiting for this window's page
  guint slot_timer_ = 0;              // drops the slots never fetched
};

class GtkTray;

class GtkApp final : public BackendApp<GtkApp, GtkWin> {
 public:
  GtkApp(Builder builder, AppContext context);
  ~GtkApp() override;

  Result<> init();

  // App
  void exit(int code) override;
  Result<std::optional<TrayNotShown>> build_tray(TrayConfig config) override;
  bool tray_shown() const override;
  Desktop& desktop() override { return desktop_; }

  // Application
  [[noreturn]] void run();

  WebKitWebContext* web_context() const { return web_context_; }
  // The window showing this webview, if it is one of the app's.
  GtkWin* window_of(WebKitWebView* view) const;
  void answer_window_builtin(const std::string& label, const std::string& command, const Responder& responder);
  // Runs the task on the main thread soon; callable from any thread.
  void post_to_loop(std::function<void()> task);

 private:
  static gboolean first_event(gpointer self);
  [[noreturn]] void end_process();

  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<GtkTray>> trays_;
  GtkDesktop desktop_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace lumora::fw::gtk
