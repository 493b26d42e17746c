// A frameless window with its WebView2: creation from the configuration, the resize borders,
// the window operations, and the webview's page, bridge and navigation rules.
#include <dwmapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>
#include <windowsx.h>

#include <climits>

#include <fmt/format.h>

#include "core/bridge.h"
#include "core/origin.h"
#include "core/page_answer.h"
#include "lumora/framework/fatal.h"
#include "lumora/framework/os_error.h"
#include "lumora/framework/win32/utf16.h"
#include "win32/win32.internal.h"
#include "win32/work_area.h"

namespace lumora::fw::win32 {

namespace {

// The band along the edges of a frameless window that resizes it, in logical pixels (96
// DPI). The webview leaves it free, since its own child window would take every mouse
// message there.
constexpr int kResizeBorder = 5;

// Logical pixels (96 DPI) as device pixels at this DPI.
int device_pixels(double logical, UINT dpi) { return static_cast<int>(logical * dpi / USER_DEFAULT_SCREEN_DPI + 0.5); }

// The DPI the system gives a per-monitor aware window on this monitor.
UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0, y = 0;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return USER_DEFAULT_SCREEN_DPI;
  return x;
}

std::string take_co_string(wchar_t* text) {
  std::string out = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT hr) { return os_error_text(static_cast<int>(hr)); }

// The timer that drops the answer slots never fetched.
constexpr UINT_PTR kSlotTimer = 1;

// The webview's response to a request of the origin.
Com<ICoreWebView2WebResourceResponse> origin_response(ICoreWebView2Environment* env, const OriginResponse& answer) {
  Com<IStream> stream;
  *stream.put() =
      SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size()));
  std::string headers;
  for (const auto& [name, value] : answer.headers) headers += (headers.empty() ? "" : "\r\n") + name + ": " + value;
  Com<ICoreWebView2WebResourceResponse> response;
  env->CreateWebResourceResponse(stream.get(), answer.status, widen(answer.reason).c_str(), widen(headers).c_str(),
                                 response.put());
  return response;
}

}  // namespace

Win32Window::Win32Window(WinApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

Win32Window::~Win32Window() {
  if (controller_) controller_->Close();
  if (hwnd_) DestroyWindow(hwnd_);
}

Result<> Win32Window::alive() const {
  if (!hwnd_ || !IsWindow(hwnd_)) return fail(fmt::format("window {} no longer exists", config_.label));
  return success();
}

Result<> Win32Window::create() {
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (config_.x && config_.y) {
    x = static_cast<int>(*config_.x);
    y = static_cast<int>(*config_.y);
  }
  // The configured size is in logical pixels: the window gets as many device pixels as the
  // scale of the monitor it opens on asks for (the primary one unless placed elsewhere).
  HMONITOR monitor = x == CW_USEDEFAULT ? MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)
                                        : MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  const UINT dpi = monitor_dpi(monitor);
  int width = device_pixels(config_.width, dpi), height = device_pixels(config_.height, dpi);
  if (x == CW_USEDEFAULT && config_.center) {
    // Centred in the work area of the primary monitor (the screen without the taskbar).
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    const RECT& area = info.rcWork;
    x = area.left + (area.right - area.left - width) / 2;
    y = area.top + (area.bottom - area.top - height) / 2;
  }
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!config_.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!config_.maximizable) style &= ~WS_MAXIMIZEBOX;
  if (!config_.minimizable) style &= ~WS_MINIMIZEBOX;
  DWORD ex_style = 0;
  if (config_.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  if (config_.always_on_top) ex_style |= WS_EX_TOPMOST;
  hwnd_ = CreateWindowExW(ex_style, kWindowClass, widen(config_.title).c_str(), style, x, y, width, height, nullptr,
                          nullptr, app_.instance(), this);
  if (!hwnd_) return fail(os_error_text(static_cast<int>(GetLastError())));
  if (!config_.decorations) {
    // The whole window is client area (WM_NCCALCSIZE); a one-pixel frame margin keeps the
    // system's shadow around it.
    if (config_.shadow) {
      MARGINS margins{0, 0, 1, 0};
      DwmExtendFrameIntoClientArea(hwnd_, &margins);
    }
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  if (config_.visible) ShowWindow(hwnd_, config_.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  if (config_.visible && config_.focus) SetForegroundWindow(hwnd_);
  return success();
}

void Win32Window::attach_webview(ICoreWebView2Environment* env) {
  env->AddRef();
  Com<ICoreWebView2Environment> held;
  *held.put() = env;
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, held](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (FAILED(result) || !controller)
          fatal(fmt::format("{}failed to create the webview of window {}: {}", kRunErrorPrefix, config_.label,
                            hresult_text(result)));
        on_controller(held.get(), controller);
        return S_OK;
      });
  if (HRESULT hr = env->CreateCoreWebView2Controller(hwnd_, done.get()); FAILED(hr))
    fatal(fmt::format("{}failed to create the webview of window {}: {}", kRunErrorPrefix, config_.label,
                      hresult_text(hr)));
}

void Win32Window::on_controller(ICoreWebView2Environment* env, ICoreWebView2Controller* controller) {
  controller->AddRef();
  *controller_.put() = controller;
  if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_)
    fatal(fmt::format("{}the webview of window {} has no core", kRunErrorPrefix, config_.label));

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(!config_.javascript_disabled);
    settings->put_IsZoomControlEnabled(config_.zoom_hotkeys_enabled);
    settings->put_IsWebMessageEnabled(TRUE);
    // WebView2 has its developer tools on unless told otherwise (F12, Ctrl+Shift+I and the
    // context menu's "Inspect"); a release build keeps them to developers' own builds.
#ifdef NDEBUG
    settings->put_AreDevToolsEnabled(FALSE);
#endif
  }
  webview_->AddScriptToExecuteOnDocumentCreated(widen(app_.page_api_source(config_.label)).c_str(), nullptr);

  const std::string origin(kWebView2AppOrigin);
  EventRegistrationToken token{};
  // Every path of the app's origin is answered from the embedded assets; nothing of it
  // reaches the network.
  webview_->AddWebResourceRequestedFilter(widen(origin + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  env->AddRef();
  Com<ICoreWebView2Environment> held;
  *held.put() = env;
  webview_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this, held, origin](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            Com<ICoreWebView2WebResourceRequest> request;
            if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
            wchar_t* raw = nullptr;
            request->get_Uri(&raw);
            std::string uri = take_co_string(raw);
            if (!is_app_address(uri, origin)) return S_OK;
            // Only this webview's page knows its slots' addresses (the filter lets only the
            // app's own origin through).
            wchar_t* verb = nullptr;
            request->get_Method(&verb);
            auto answer = answer_origin(*app_.context().assets, &slots_, take_co_string(verb),
                                        std::string_view(uri).substr(origin.size()), AnswerSlots::Clock::now(),
                                        app_.context().config.security.csp);
            Com<ICoreWebView2WebResourceResponse> response;
            if (answer) {
              response = origin_response(held.get(), *answer);
            } else {
              held->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
            }
            if (response) args->put_Response(response.get());
            return S_OK;
          })
          .get(),
      &token);

  webview_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this, origin](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            wchar_t* raw = nullptr;
            args->get_Source(&raw);
            std::string source = take_co_string(raw);
            raw = nullptr;
            args->get_WebMessageAsJson(&raw);
            std::string message = take_co_string(raw);
            // Web messages carry no answer: the answer goes back as a message with the
            // call's id, in the envelope the page-API script unwraps on both backends,
            // {id, ok, json}, {id, ok, text} or {id, ok, fetch}.
            std::optional<std::int64_t> id = leading_call_id(message);
            Com<ICoreWebView2> view = webview_;
            auto post = [view, id](bool ok, const char* kind, std::string text) {
              nlohmann::ordered_json reply{{"id", id ? nlohmann::ordered_json(*id) : nlohmann::ordered_json()},
                                           {"ok", ok},
                                           {kind, std::move(text)}};
              view->PostWebMessageAsJson(
                  widen(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
            };
            Responder responder = page_responder(post, [this](std::string text) { return hold_answer(std::move(text)); });
            // Nothing may leave a COM callback: a fault in answering a call becomes its rejection.
            try {
              app_.handle_call(*this, message, responder, is_app_page_address(source, origin) && shows_app_page());
            } catch (const std::exception& e) {
              responder.reject(fmt::format("the call failed: {}", e.what()));
            } catch (...) {
              responder.reject("the call failed");
            }
            return S_OK;
          })
          .get(),
      &token);

  webview_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [origin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            // The page never leaves the app's origin: a dropped file or a link without a
            // target would otherwise replace it, and a remote page must never reach the commands.
            wchar_t* raw = nullptr;
            args->get_Uri(&raw);
            if (!is_app_address(take_co_string(raw), origin)) args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  webview_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // A new browsing context (target=_blank): web links go to the default browser;
            // nothing opens inside the shell.
            wchar_t* raw = nullptr;
            args->get_Uri(&raw);
            std::string uri = take_co_string(raw);
            args->put_Handled(TRUE);
            if (is_web_link(uri)) (void)app_.desktop().open_uri(uri);
            return S_OK;
          })
          .get(),
      &token);

  fit_webview();
  std::string url = config_.url;
  if (!url.empty() && url[0] == '/') url.erase(0, 1);
  webview_->Navigate(widen(origin + "/" + url).c_str());
}

// --- window operations -------------------------------------------------------------

Result<> Win32Window::show() {
  if (auto r = alive(); !r) return r;
  ShowWindow(hwnd_, SW_SHOW);
  return success();
}

Result<> Win32Window::hide() {
  if (auto r = alive(); !r) return r;
  ShowWindow(hwnd_, SW_HIDE);
  return success();
}

Result<> Win32Window::minimize() {
  if (auto r = alive(); !r) return r;
  ShowWindow(hwnd_, SW_MINIMIZE);
  return success();
}

Result<> Win32Window::unminimize() {
  if (auto r = alive(); !r) return r;
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return success();
}

Result<> Win32Window::maximize() {
  if (auto r = alive(); !r) return r;
  ShowWindow(hwnd_, SW_MAXIMIZE);
  return success();
}

Result<> Win32Window::unmaximize() {
  if (auto r = alive(); !r) return r;
  if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return success();
}

Result<> Win32Window::set_focus() {
  if (auto r = alive(); !r) return r;
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  return success();
}

Result<bool> Win32Window::is_visible() {
  if (auto r = alive(); !r) return r.error();
  return IsWindowVisible(hwnd_) != FALSE;
}

Result<bool> Win32Window::is_maximized() {
  if (auto r = alive(); !r) return r.error();
  return IsZoomed(hwnd_) != FALSE;
}

Result<bool> Win32Window::is_minimized() {
  if (auto r = alive(); !r) return r.error();
  return IsIconic(hwnd_) != FALSE;
}

Result<bool> Win32Window::toggle_maximize() {
  auto now = is_maximized();
  if (!now) return now.error();
  auto r = now.value() ? unmaximize() : maximize();
  if (!r) return r.error();
  return !now.value();
}

Result<> Win32Window::start_drag() {
  if (auto r = alive(); !r) return r;
  // A quick click is over before the page asks; a move started then would follow the
  // pointer with no button held.
  if (!(GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000))
    return fail("the mouse button is no longer pressed");
  // The system's own move loop, as a press on a caption starts it. Posted, so the page's
  // call is answered now rather than when the move ends.
  ReleaseCapture();
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  return success();
}

void Win32Window::on_window_event(std::function<void(const WindowEvent&)> handler) { handler_ = std::move(handler); }

void Win32Window::deliver(WindowEventKind kind, CloseRequest* close) {
  if (!handler_) return;
  auto handler = handler_;  // a handler may replace itself while it runs
  handler(WindowEvent{kind, close});
}

void Win32Window::evaluate(const std::string& script) {
  if (webview_) webview_->ExecuteScript(widen(script).c_str(), nullptr);
}

bool Win32Window::shows_app_page() const {
  if (!webview_) return false;
  wchar_t* raw = nullptr;
  webview_->get_Source(&raw);
  return is_app_page_address(take_co_string(raw), kWebView2AppOrigin);
}

int Win32Window::logical_to_device(double logical) const { return device_pixels(logical, GetDpiForWindow(hwnd_)); }

void Win32Window::fit_webview() {
  if (!controller_) return;
  RECT rc{};
  GetClientRect(hwnd_, &rc);
  if (!config_.decorations && config_.resizable && !IsZoomed(hwnd_)) {
    const int border = logical_to_device(kResizeBorder);
    InflateRect(&rc, -border, -border);
  }
  controller_->put_Bounds(rc);
}

LRESULT Win32Window::hit_test(LPARAM lp) const {
  if (config_.decorations || !config_.resizable || IsZoomed(hwnd_)) return HTCLIENT;
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  RECT rc{};
  GetWindowRect(hwnd_, &rc);
  const int border = logical_to_device(kResizeBorder);
  bool left = p.x < rc.left + border, right = p.x >= rc.right - border;
  bool top = p.y < rc.top + border, bottom = p.y >= rc.bottom - border;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

Result<std::string> Win32Window::hold_answer(std::string text) {
  auto path = slots_.hold(std::move(text), AnswerSlots::Clock::now());
  if (!path) return path.error();
  arm_slot_timer();
  return std::string(kWebView2AppOrigin) + path.value();
}

void Win32Window::arm_slot_timer() {
  // One timer at a time, set for the first slot to run out; a slot added later runs out later.
  if (slot_timer_) return;
  auto wait = slots_.sweep(AnswerSlots::Clock::now());
  if (!wait || !hwnd_) return;
  slot_timer_ = SetTimer(hwnd_, kSlotTimer, static_cast<UINT>(wait->count()) + 1, nullptr) != 0;
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* win = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!win) return DefWindowProcW(hwnd, msg, wp, lp);
  return win->handle(msg, wp, lp);
}

LRESULT Win32Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCALCSIZE:
      if (!config_.decorations && wp) {
        // No native frame: the client area is the whole window. A maximized window reaches
        // past the monitor by its frame's width, so it is held to the work area instead,
        // short of an auto-hiding taskbar's edge.
        if (IsZoomed(hwnd_)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
          MONITORINFO info{};
          info.cbSize = sizeof info;
          if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info))
            params->rgrc[0] = maximized_area(info.rcMonitor, info.rcWork, auto_hide_edges(info.rcMonitor));
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      if (!config_.decorations) return hit_test(lp);
      break;
    case WM_GETMINMAXINFO: {
      // The limits are logical pixels, like the size: device pixels at the window's DPI.
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      if (config_.min_width) info->ptMinTrackSize.x = logical_to_device(*config_.min_width);
      if (config_.min_height) info->ptMinTrackSize.y = logical_to_device(*config_.min_height);
      if (config_.max_width) info->ptMaxTrackSize.x = logical_to_device(*config_.max_width);
      if (config_.max_height) info->ptMaxTrackSize.y = logical_to_device(*config_.max_height);
      return 0;
    }
    case WM_CLOSE: {
      CloseRequest request;
      deliver(WindowEventKind::CloseRequested, &request);
      if (request.prevented()) return 0;
      // Not prevented: the window goes; with it the last one, the application ends.
      deliver(WindowEventKind::Destroyed);
      app_.exit(0);
      return 0;
    }
    case WM_SHOWWINDOW:
      // Hiding sends no WM_SIZE: without this a window hidden to the tray would keep its page
      // rendering at full rate.
      if (controller_) controller_->put_IsVisible(wp && !IsIconic(hwnd_));
      break;
    case WM_SIZE:
      fit_webview();
      if (controller_) controller_->put_IsVisible(wp != SIZE_MINIMIZED);
      deliver(WindowEventKind::Resized);
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      deliver(WindowEventKind::Moved);
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      deliver(WindowEventKind::Focused);
      return 0;
    case WM_KILLFOCUS:
      deliver(WindowEventKind::Focused);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the system's suggested rectangle keeps the
      // window's logical size there and its place under the pointer. The webview follows
      // through WM_SIZE and scales its page by itself.
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      deliver(WindowEventKind::ScaleFactorChanged);
      return 0;
    }
    case WM_TIMER:
      if (wp != kSlotTimer) break;
      KillTimer(hwnd_, kSlotTimer);
      slot_timer_ = false;
      arm_slot_timer();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace lumora::fw::win32
