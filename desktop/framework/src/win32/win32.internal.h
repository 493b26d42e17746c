#pragma once
// The Win32 + WebView2 backend's own types. Everything here runs on the main thread, which
// is a single-threaded COM apartment, as WebView2 requires.
#include <windows.h>

#include <WebView2.h>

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
#include "win32/win32.com.h"
#include "win32/win32.desktop.h"
#include "win32/win32.origin.h"

namespace lumora::fw::win32 {

class WinApp;

inline constexpr wchar_t kWindowClass[] = L"lumora-window";
// The message-only window that runs tasks handed to the main thread from other threads.
inline constexpr wchar_t kLoopWindowClass[] = L"lumora-loop";

class Win32Window final : public Window {
 public:
  Win32Window(WinApp& app, WindowConfig config);
  ~Win32Window() override;

  // Creates the native window; the webview follows once the environment is ready.
  Result<> create();
  // Creates the webview in the window and loads the app's page.
  void attach_webview(ICoreWebView2Environment* env);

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

  Result<> start_drag();
  Result<bool> toggle_maximize();
  HWND hwnd() const { return hwnd_; }
  const WindowConfig& config() const { return config_; }

  // Evaluates a script in the page; the result is not looked at.
  void evaluate(const std::string& script);
  // Whether the webview currently shows the app's own page.
  bool shows_app_page() const;

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT hit_test(LPARAM lp) const;
  void fit_webview();
  // Logical pixels (96 DPI) as device pixels at the window's current DPI.
  int logical_to_device(double logical) const;
  void deliver(WindowEventKind kind, CloseRequest* close = nullptr);
  Result<> alive() const;
  void on_controller(ICoreWebView2Environment* env, ICoreWebView2Controller* controller);
  // The answer's slot address on the origin, for the page to fetch; fails when the slots are full.
  Result<std::string> hold_answer(std::string text);
  void arm_slot_timer();

  WinApp& app_;
  WindowConfig config_;
  HWND hwnd_ = nullptr;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
  std::function<void(const WindowEvent&)> handler_;
  AnswerSlots slots_;  // large answers waiting for this window's page
  bool slot_timer_ = false;
};

class WinTray;

class WinApp final : public BackendApp<WinApp, Win32Window> {
 public:
  WinApp(Builder builder, AppContext context);
  ~WinApp() override;

  Result<> init();

  // App
  void exit(int code) override;
  Result<std::optional<TrayNotShown>> build_tray(TrayConfig config) override;
  // Whether the notification area holds one of the icons: without Explorer it holds none,
  // and a hidden window would have no way back.
  bool tray_shown() const override;
  // The system's small-icon size, which the notification area draws at: 16 px at 100 %,
  // 24 at 150 %.
  int tray_icon_size() const override;
  Desktop& desktop() override { return desktop_; }

  // Application
  [[noreturn]] void run();

  HINSTANCE instance() const { return instance_; }
  void answer_window_builtin(const std::string& label, const std::string& command, const Responder& responder);
  // The environment could not be made: no WebView2 runtime, or a broken one.
  [[noreturn]] void webview_unavailable(HRESULT hr);
  // The environment could not be made in the data folder (unwritable, locked, a file in the
  // way, LocalAppData unknown): the dialog names the folder and the system's error.
  [[noreturn]] void data_folder_unusable(const std::string& folder, HRESULT hr);
  // Either of the two above, by the failure's code.
  [[noreturn]] void environment_failed(const std::string& folder, HRESULT hr);
  // Runs the task on the main thread soon, from its message loop (or any modal loop running
  // on it); callable from any thread.
  void post_to_loop(std::function<void()> task);

 private:
  void first_event();
  static LRESULT CALLBACK loop_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HINSTANCE instance_ = nullptr;
  HWND loop_window_ = nullptr;
  std::vector<std::unique_ptr<WinTray>> trays_;
  Com<ICoreWebView2Environment> environment_;
  WinDesktop desktop_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

// An HICON made from RGBA pixels; null for an empty image. The caller destroys it.
HICON icon_from_image(const Image& image);

}  // namespace lumora::fw::win32
