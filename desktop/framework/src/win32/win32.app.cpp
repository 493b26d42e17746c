// The application: COM and the window class, the WebView2 environment (or the dialog when
// there is no runtime), the message loop, events to pages, exit and the window built-ins.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <shlobj.h>

#include <fmt/format.h>

#include "core/bridge.h"
#include "core/user_folders.h"
#include "lumora/framework/fatal.h"
#include "lumora/framework/os_error.h"
#include "lumora/framework/win32/utf16.h"
#include "win32/win32.internal.h"
#include "win32/win32.tray.h"

namespace lumora::fw {

Result<std::unique_ptr<Application>> build_application(Builder builder, AppContext context) {
  return build_backend_application<win32::WinApp>(std::move(builder), std::move(context));
}

// Every Application is a WinApp: build_application above makes no other.
void Application::run() { static_cast<win32::WinApp*>(this)->run(); }

}  // namespace lumora::fw

namespace lumora::fw::win32 {

namespace {

// Carries a task (its lParam, a heap std::function) to the loop window.
constexpr UINT kRunTaskMessage = WM_APP + 7;

// Where users get the runtime when the system has none.
constexpr wchar_t kRuntimeDownloadPage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// The application icon (group 32512) at the system's large-icon size; the system picks the
// group's image that fits.
HICON load_app_icon(HINSTANCE instance, int metric_x, int metric_y) {
  int w = GetSystemMetrics(metric_x), h = GetSystemMetrics(metric_y);
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(32512), IMAGE_ICON, w > 0 ? w : 32, h > 0 ? h : 32,
                                       LR_DEFAULTCOLOR));
}

// Per-monitor (v2) awareness: the system then leaves every pixel to the window, which sizes
// itself by the DPI of the monitor it is on, instead of stretching a 96-DPI bitmap. It must
// be declared before the first window exists. Version 2 came with Windows 10 1703; older
// systems get the first per-monitor awareness, and failing that system awareness.
void declare_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  // Looked up, not imported: an older system would refuse to load the program otherwise.
  FARPROC found = GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
  auto set_context = reinterpret_cast<SetContext>(reinterpret_cast<void (*)()>(found));
  if (set_context && (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
                      set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)))
    return;
  SetProcessDPIAware();
}

struct DataFolder {
  std::string path;
  HRESULT error = S_OK;
};

// The webview's data folder, <LocalAppData>\<identifier>, made when missing. When it cannot
// be, `error` says why and `path` names as much of the folder as is known; the data never
// goes elsewhere (a relative or root folder would be the working directory's or the drive's).
DataFolder data_folder(const std::string& identifier) {
  wchar_t* raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  std::string base = SUCCEEDED(hr) && raw ? narrow(raw) : std::string();
  CoTaskMemFree(raw);
  if (base.empty() || !path_is_absolute(base))
    return {"%LOCALAPPDATA%\\" + identifier, FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)};
  DataFolder out{base + "\\" + identifier};
  std::wstring wide = widen(out.path);
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    out.error = HRESULT_FROM_WIN32(GetLastError());
    return out;
  }
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    out.error = HRESULT_FROM_WIN32(GetLastError());
  else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    out.error = HRESULT_FROM_WIN32(ERROR_DIRECTORY);  // a file of that name is in the way
  return out;
}

}  // namespace

HICON icon_from_image(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down rows, as the image holds them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {  // RGBA to BGRA
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

WinApp::WinApp(Builder builder, AppContext context)
    : BackendApp(std::move(builder), std::move(context), kWebView2AppOrigin) {}

WinApp::~WinApp() = default;

Result<> WinApp::init() {
  declare_dpi_awareness();
  // WebView2 and the common item dialog want a single-threaded apartment on this thread.
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
    return fail("COM could not be initialised: " + os_error_text(static_cast<int>(hr)));
  instance_ = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &Win32Window::window_proc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  wc.hIcon = load_app_icon(instance_, SM_CXICON, SM_CYICON);
  wc.hIconSm = load_app_icon(instance_, SM_CXSMICON, SM_CYSMICON);
  if (!RegisterClassExW(&wc)) return fail(os_error_text(static_cast<int>(GetLastError())));
  WNDCLASSEXW loop{};
  loop.cbSize = sizeof loop;
  loop.lpfnWndProc = &WinApp::loop_window_proc;
  loop.hInstance = instance_;
  loop.lpszClassName = kLoopWindowClass;
  if (!RegisterClassExW(&loop)) return fail(os_error_text(static_cast<int>(GetLastError())));
  // A message-only window: messages posted to it are served by every loop on this thread,
  // a modal one included, where a thread message would be lost.
  loop_window_ = CreateWindowExW(0, kLoopWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, nullptr);
  if (!loop_window_) return fail(os_error_text(static_cast<int>(GetLastError())));
  return success();
}

LRESULT CALLBACK WinApp::loop_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kRunTaskMessage) return DefWindowProcW(hwnd, msg, wp, lp);
  std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
  try {
    (*task)();
  } catch (...) {
    // The call queue answers every fault itself; nothing may leave a window procedure.
  }
  return 0;
}

void WinApp::post_to_loop(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  if (PostMessageW(loop_window_, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(owned))) return;
  // Only a full message queue refuses it (ten thousand messages waiting).
  delete owned;
  std::fputs("lumora: the main thread's message queue is full; an answer is lost\n", stderr);
}

void WinApp::webview_unavailable(HRESULT hr) {
  const std::string& product = context_.config.product_name;
  std::wstring text = widen(fmt::format(
      "{0} 需要 Microsoft Edge WebView2 运行时才能显示界面，但在这台电脑上没有找到可用的运行时。\n\n"
      "请从以下页面下载并安装 WebView2 运行时，然后重新启动 {0}：\n{1}\n\n(错误代码 0x{2:08X})",
      product, narrow(kRuntimeDownloadPage), static_cast<unsigned>(hr)));
  MessageBoxW(nullptr, text.c_str(), widen(product).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  fatal(fmt::format("{}the WebView2 runtime is not available: {} (HRESULT 0x{:08X})", kRunErrorPrefix,
                    os_error_text(static_cast<int>(hr)), static_cast<unsigned>(hr)));
}

void WinApp::data_folder_unusable(const std::string& folder, HRESULT hr) {
  const std::string& product = context_.config.product_name;
  std::wstring text = widen(fmt::format(
      "{0} 无法使用界面的数据文件夹：\n{1}\n\n{2}\n\n请检查这个文件夹是否存在、可以写入且没有被其他程序占用，"
      "然后重新启动 {0}。\n\n(错误代码 0x{3:08X})",
      product, folder, os_error_text(static_cast<int>(hr)), static_cast<unsigned>(hr)));
  MessageBoxW(nullptr, text.c_str(), widen(product).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  fatal(fmt::format("{}the WebView2 environment could not be created in {}: {} (HRESULT 0x{:08X})", kRunErrorPrefix,
                    folder, os_error_text(static_cast<int>(hr)), static_cast<unsigned>(hr)));
}

void WinApp::environment_failed(const std::string& folder, HRESULT hr) {
  // The loader answers this when it finds no runtime; every other failure has a runtime
  // that could not start in the data folder, and installing one would not help.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) webview_unavailable(hr);
  data_folder_unusable(folder, hr);
}

void WinApp::first_event() {
  // The environment first: without a runtime its creation fails at once, before any window
  // shows.
  DataFolder folder = data_folder(context_.config.identifier);
  if (FAILED(folder.error)) data_folder_unusable(folder.path, folder.error);
  auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, path = folder.path](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
        if (FAILED(result) || !env) environment_failed(path, FAILED(result) ? result : E_FAIL);
        env->AddRef();
        *environment_.put() = env;
        for (auto& w : windows_) w->attach_webview(env);
        return S_OK;
      });
  if (HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(nullptr, widen(folder.path).c_str(), nullptr, done.get());
      FAILED(hr))
    environment_failed(folder.path, hr);

  create_windows_then_setup([this](Win32Window& win) {
    if (environment_) win.attach_webview(environment_.get());
  });
}

void WinApp::run() {
  first_event();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // An exit request ended the loop; the managed state is deliberately not freed.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code_);
}

void WinApp::exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  for (auto& tray : trays_) tray->release();
  for (auto& w : windows_) (void)w->hide();
  PostQuitMessage(code);
}

Result<std::optional<TrayNotShown>> WinApp::build_tray(TrayConfig config) {
  auto tray = WinTray::create(*this, std::move(config));
  if (!tray) return tray.error();
  // Kept even when the notification area refused the icon: it is added when Explorer starts.
  bool shown = tray.value()->shown();
  trays_.push_back(std::move(tray.value()));
  if (!shown)
    return std::optional(TrayNotShown{TrayNotShown::Cause::Refused, "the notification area refused the tray icon"});
  return std::optional<TrayNotShown>();
}

bool WinApp::tray_shown() const {
  return std::ranges::any_of(trays_, [](const auto& tray) { return tray->shown(); });
}

int WinApp::tray_icon_size() const { return GetSystemMetrics(SM_CXSMICON); }

void WinApp::answer_window_builtin(const std::string& label, const std::string& command, const Responder& responder) {
  auto* win = dynamic_cast<Win32Window*>(get_window(label).get());
  if (!win) return;
  HWND hwnd = win->hwnd();
  if (command == "start_dragging") return answer_with(responder, win->start_drag());
  if (command == "internal_toggle_maximize") {
    if (!win->config().resizable) return responder.resolve(nullptr);
    return answer_with(responder, win->toggle_maximize());
  }
  if (command == "is_focused") return responder.resolve(GetForegroundWindow() == hwnd);
  if (command == "is_decorated") return responder.resolve(win->config().decorations);
  if (command == "is_resizable") return responder.resolve((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME) != 0);
  if (command == "is_fullscreen") return responder.resolve(false);
  if (command == "title") {
    wchar_t title[512] = {};
    GetWindowTextW(hwnd, title, 512);
    return responder.resolve(narrow(title));
  }
  if (command == "scale_factor") return responder.resolve(GetDpiForWindow(hwnd) / 96.0);
  if (command == "inner_size" || command == "outer_size") {
    RECT rc{};
    GetWindowRect(hwnd, &rc);  // frameless: the client area is the whole window
    return responder.resolve(nlohmann::ordered_json{{"width", rc.right - rc.left}, {"height", rc.bottom - rc.top}});
  }
  if (command == "inner_position" || command == "outer_position") {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    return responder.resolve(nlohmann::ordered_json{{"x", rc.left}, {"y", rc.top}});
  }
  if (command == "theme") return responder.resolve("light");
}

}  // namespace lumora::fw::win32
