#pragma once
#include "lumora/framework/tray.h"
#include "win32/win32.internal.h"

namespace lumora::fw::win32 {

// A notification-area icon (Shell_NotifyIconW, version 4) with its popup menu. Its own
// hidden top-level window receives the icon's mouse messages and Explorer's TaskbarCreated
// broadcast (which message-only windows never get), upon which the icon is added again: a
// tray whose icon the notification area refused (Explorer not running yet) is kept, and its
// icon shows once Explorer announces itself.
class WinTray final : public TrayIcon {
 public:
  static Result<std::unique_ptr<WinTray>> create(WinApp& app, TrayConfig config);
  ~WinTray() override;

  std::string id() const override { return config_.id; }
  App& app() override { return app_; }
  // Whether the notification area holds the icon right now.
  bool shown() const { return shown_; }
  // Takes the icon off the notification area (at exit).
  void release();

 private:
  WinTray(WinApp& app, TrayConfig config) : app_(app), config_(std::move(config)) {}
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  Result<> add();
  void on_icon_message(UINT event, int x, int y);
  void popup_menu(int x, int y);

  WinApp& app_;
  TrayConfig config_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  bool shown_ = false;
  bool released_ = false;
};

}  // namespace lumora::fw::win32
