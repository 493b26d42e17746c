#pragma once
#include "lumora/framework/tray.h"
#include "win32/win32.internal.h"

#include <shellapi.h>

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
  // The icon's record as the notification area gets it on every add and modify.
  NOTIFYICONDATAW icon_data() const;
  Result<> add();
  // After TaskbarCreated: the icon may still be there (the broadcast can come from any
  // program, or with a DPI change) or gone (Explorer restarted), so it is modified, or added
  // when that fails.
  Result<> add_again();
  void on_icon_message(UINT event, int x, int y);
  // Whether `event` is the notice that ends the click just reported (NIN_SELECT after a left
  // release, WM_CONTEXTMENU after a right one), which must not act a second time.
  bool echo_of_click(UINT event);
  void popup_menu(int x, int y);

  WinApp& app_;
  TrayConfig config_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HMENU menu_ = nullptr;
  bool shown_ = false;
  bool released_ = false;
  // The notice the last button release will be followed by, and when that release came.
  UINT echo_ = 0;
  DWORD echo_after_ = 0;
};

}  // namespace lumora::fw::win32
