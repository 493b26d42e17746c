#include "win32/win32.tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include "core/tray_click.h"
#include "lumora/framework/os_error.h"
#include "lumora/framework/win32/utf16.h"

namespace lumora::fw::win32 {

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr wchar_t kTrayClass[] = L"lumora-tray";

UINT taskbar_created() {
  static const UINT msg = RegisterWindowMessageW(L"TaskbarCreated");
  return msg;
}

void copy_tip(wchar_t (&dst)[128], std::string_view text) {
  std::wstring wide = widen(text);
  wcsncpy(dst, wide.c_str(), 127);
  dst[127] = L'\0';
}

}  // namespace

Result<std::unique_ptr<WinTray>> WinTray::create(WinApp& app, TrayConfig config) {
  std::unique_ptr<WinTray> tray(new WinTray(app, std::move(config)));
  tray->icon_ = icon_from_image(tray->config_.icon);
  if (!tray->icon_) return fail("the tray icon image is empty or malformed");

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WinTray::window_proc;
  wc.hInstance = app.instance();
  wc.lpszClassName = kTrayClass;
  RegisterClassExW(&wc);  // fails harmlessly when a second tray registers it again
  tray->hwnd_ = CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, app.instance(), tray.get());
  if (!tray->hwnd_) return fail(os_error_text(static_cast<int>(GetLastError())));

  tray->menu_ = CreatePopupMenu();
  if (!tray->menu_) return fail(os_error_text(static_cast<int>(GetLastError())));
  const auto& items = tray->config_.menu.items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    BOOL ok = item.kind == MenuItem::Kind::Separator
                  ? AppendMenuW(tray->menu_, MF_SEPARATOR, 0, nullptr)
                  : AppendMenuW(tray->menu_, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), i + 1,
                                widen(item.text).c_str());
    if (!ok) return fail(os_error_text(static_cast<int>(GetLastError())));
  }
  taskbar_created();
  // A refusal is no reason to drop the tray: see shown().
  (void)tray->add();
  return tray;
}

WinTray::~WinTray() {
  release();
  if (menu_) DestroyMenu(menu_);
  if (hwnd_) DestroyWindow(hwnd_);
  if (icon_) DestroyIcon(icon_);
}

NOTIFYICONDATAW WinTray::icon_data() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = kIconId;
  // NIF_SHOWTIP: a version-4 icon gets the standard tooltip only when it asks for it.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_;
  copy_tip(data.szTip, config_.tooltip);
  return data;
}

Result<> WinTray::add() {
  NOTIFYICONDATAW data = icon_data();
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return fail("the notification area refused the icon");
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  shown_ = true;
  return success();
}

Result<> WinTray::add_again() {
  NOTIFYICONDATAW data = icon_data();
  if (Shell_NotifyIconW(NIM_MODIFY, &data)) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    shown_ = true;
    return success();
  }
  shown_ = false;
  return add();
}

void WinTray::release() {
  released_ = true;
  if (!shown_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  shown_ = false;
}

LRESULT CALLBACK WinTray::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<WinTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (tray && msg == kIconMessage) {
    // Version 4: the event in the low word of lParam, the anchor point in wParam.
    tray->on_icon_message(LOWORD(lp), GET_X_LPARAM(wp), GET_Y_LPARAM(wp));
    return 0;
  }
  if (tray && msg == taskbar_created() && !tray->released_) {
    // Explorer started, or restarted and forgot every icon; or anyone sent the broadcast.
    (void)tray->add_again();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void WinTray::on_icon_message(UINT event, int x, int y) {
  TrayEvent ev;
  ev.tray_id = config_.id;
  ev.x = x;
  ev.y = y;
  switch (event) {
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP:
      ev.kind = TrayEvent::Kind::Click;
      ev.button = event == WM_LBUTTONDOWN || event == WM_LBUTTONUP   ? MouseButton::Left
                  : event == WM_RBUTTONDOWN || event == WM_RBUTTONUP ? MouseButton::Right
                                                                     : MouseButton::Middle;
      ev.state = event == WM_LBUTTONUP || event == WM_RBUTTONUP || event == WM_MBUTTONUP ? ButtonState::Up
                                                                                         : ButtonState::Down;
      break;
    case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK: case WM_MBUTTONDBLCLK:
      ev.kind = TrayEvent::Kind::DoubleClick;
      ev.button = event == WM_LBUTTONDBLCLK ? MouseButton::Left
                  : event == WM_RBUTTONDBLCLK ? MouseButton::Right : MouseButton::Middle;
      break;
    case WM_MOUSEMOVE:
      ev.kind = TrayEvent::Kind::Move;
      break;
    case NIN_SELECT:
    case NIN_KEYSELECT:
      // The keyboard's Space or Enter on the icon (or a mouse selection): a left click.
      if (echo_of_click(event)) return;
      ev.kind = TrayEvent::Kind::Click;
      ev.button = MouseButton::Left;
      for (ButtonState state : {ButtonState::Down, ButtonState::Up}) {
        ev.state = state;
        if (config_.on_tray_event) config_.on_tray_event(*this, ev);
      }
      if (opens_tray_menu(ev, config_)) popup_menu(x, y);
      return;
    case WM_CONTEXTMENU:
      // Shift+F10 or the menu key on the icon.
      if (echo_of_click(event)) return;
      if (!config_.menu.items.empty()) popup_menu(x, y);
      return;
    default:
      return;  // the balloon notices
  }
  if (ev.kind == TrayEvent::Kind::Click && ev.state == ButtonState::Up) {
    // Set before the handlers run: the menu's loop may deliver the notice while it is open.
    echo_ = ev.button == MouseButton::Left ? NIN_SELECT : ev.button == MouseButton::Right ? WM_CONTEXTMENU : 0;
    echo_after_ = static_cast<DWORD>(GetMessageTime());
  }
  if (config_.on_tray_event) config_.on_tray_event(*this, ev);
  if (opens_tray_menu(ev, config_)) popup_menu(x, y);
}

bool WinTray::echo_of_click(UINT event) {
  UINT expected = echo_;
  echo_ = 0;
  if (expected == 0) return false;
  // NIN_KEYSELECT differs from NIN_SELECT only in its key bit; a notice long after the
  // release is the keyboard's own.
  bool same = expected == NIN_SELECT ? event == NIN_SELECT : event == expected;
  DWORD since = static_cast<DWORD>(GetMessageTime()) - echo_after_;
  return same && since <= GetDoubleClickTime();
}

void WinTray::popup_menu(int x, int y) {
  POINT at{x, y};
  if (at.x == 0 && at.y == 0) GetCursorPos(&at);
  // The menu closes on a click elsewhere only while its owner is the foreground window, and
  // the message posted afterwards lets a second right click open it again at once.
  SetForegroundWindow(hwnd_);
  UINT chosen = static_cast<UINT>(TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0,
                                                 hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  if (chosen == 0 || chosen > config_.menu.items.size()) return;
  const MenuItem& item = config_.menu.items[chosen - 1];
  if (config_.on_menu_event) config_.on_menu_event(app_, MenuEvent{item.id});
}

}  // namespace lumora::fw::win32
