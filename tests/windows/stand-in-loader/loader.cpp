// A stand-in WebView2Loader.dll for the Wine tests: Wine has no WebView2 runtime, so the
// shell's window, tray and bridge glue are driven through this instead. It implements the
// few interfaces the shell uses, records what the shell does to its webview, and lets a test
// play the page: over a line-based JSON connection on 127.0.0.1 (port in the environment
// variable LUMORA_STANDIN_PORT) the test sends web messages, resource requests (GET unless
// the test names a method), navigations and new-window requests, and reads the shell's
// answers. It renders nothing and runs no script itself; a connection that subscribes gets
// what the shell does to the page as it happens (see "the webview's events" below), so that
// a browser driven by the test can run the page and its scripts in the stand-in's place.
#include <winsock2.h>
#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview2_stubs.h"
#include "win32/win32.com.h"

using nlohmann::json;

namespace {

std::string narrow(const wchar_t* w) {
  if (!w) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  return out;
}

LPWSTR co_string(const std::string& s) {
  std::wstring w = widen(s);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  wcscpy(out, w.c_str());
  return out;
}

// The shell's own IUnknown helper serves the stand-in's objects too.
template <class Stub>
using Obj = lumora::fw::win32::Unknown<Stub>;

template <class H>
struct Handlers {
  std::vector<H*> list;
  HRESULT add(H* h, EventRegistrationToken* token) {
    h->AddRef();
    list.push_back(h);
    if (token) token->value = static_cast<INT64>(list.size());
    return S_OK;
  }
};

// What the shell did to the webview, for the test to read.
struct Record {
  std::string user_data_folder;
  bool has_browser_folder = false;
  std::vector<std::string> scripts, filters, navigations, executed, posted;
  std::string source;
  RECT bounds{};
  bool visible = true;
  json settings = json::object();
  int controllers = 0;
};
Record record;

// --- the webview's events --------------------------------------------------------------
// What the shell does to the page (its document-created scripts, its navigations, the
// messages it posts and the scripts it executes) goes, as it happens, as one JSON line
// {event, ...} to every connection that subscribed, for a test whose browser plays the
// webview. Events are pushed on the shell's thread; the connections' own threads write their
// answers too, so every write to a connection holds write_lock.
std::mutex write_lock;
std::vector<SOCKET> subscribers;          // under write_lock
std::vector<json> document_events;        // scripts and navigations, for a late subscriber

void send_line(SOCKET s, const json& value) {
  std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  send(s, line.data(), static_cast<int>(line.size()), 0);
}

void push_event(json event) {
  std::lock_guard lock(write_lock);
  for (SOCKET s : subscribers) send_line(s, event);
  // What a document is made of is kept, so a browser that connects after the shell has set
  // up its webview still builds the same page; messages and executed scripts meant for a
  // document that no browser showed yet are gone, as a webview drops them on navigation.
  const std::string kind = event["event"];
  if (kind == "script" || kind == "navigate") document_events.push_back(std::move(event));
}

// Runs on the shell's thread, so no event is pushed between the replay and the subscription.
void subscribe(SOCKET s) {
  std::lock_guard lock(write_lock);
  for (const auto& event : document_events) send_line(s, event);
  subscribers.push_back(s);
}

void unsubscribe(SOCKET s) {
  std::lock_guard lock(write_lock);
  std::erase(subscribers, s);
}

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

class Settings final : public Obj<Stub_ICoreWebView2Settings> {
 public:
  Settings() : Unknown(IID_ICoreWebView2Settings) {}
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("web_message", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom_control", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("dev_tools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set("context_menus", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set("status_bar", v); }

 private:
  HRESULT set(const char* key, BOOL v) {
    record.settings[key] = v != FALSE;
    return S_OK;
  }
};

class Request final : public Obj<Stub_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method)
      : Unknown(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* m) override {
    *m = co_string(method_);
    return S_OK;
  }

 private:
  std::string uri_, method_;
};

class Response final : public Obj<Stub_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Unknown(IID_ICoreWebView2WebResourceResponse), status(status), reason(std::move(reason)), headers(std::move(headers)) {
    if (content) {
      content->AddRef();
      stream = content;
    }
  }
  ~Response() override {
    if (stream) stream->Release();
  }
  std::string body() const {
    std::string out;
    if (!stream) return out;
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buf[16384];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buf, sizeof buf, &got)) && got > 0) out.append(buf, got);
    return out;
  }
  IStream* stream = nullptr;
  int status;
  std::string reason, headers;
};

class ResourceArgs final : public Obj<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::string uri, std::string method) : Unknown(IID_ICoreWebView2WebResourceRequestedEventArgs) {
    request = new Request(std::move(uri), std::move(method));
  }
  ~ResourceArgs() override {
    request->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    if (r) r->AddRef();
    if (response) response->Release();
    response = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  Request* request;
  ICoreWebView2WebResourceResponse* response = nullptr;
};

class MessageArgs final : public Obj<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json_text, std::optional<std::string> as_string)
      : Unknown(IID_ICoreWebView2WebMessageReceivedEventArgs),
        source_(std::move(source)),
        json_(std::move(json_text)),
        string_(std::move(as_string)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
    *v = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    *v = co_string(json_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    // As WebView2 does: the text of a message the page posted as a string, else E_INVALIDARG.
    *v = string_ ? co_string(*string_) : nullptr;
    return string_ ? S_OK : E_INVALIDARG;
  }

 private:
  std::string source_, json_;
  std::optional<std::string> string_;
};

class NavigationArgs final : public Obj<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri) : Unknown(IID_ICoreWebView2NavigationStartingEventArgs), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* c) override {
    *c = cancel;
    return S_OK;
  }
  bool cancel = false;

 private:
  std::string uri_;
};

class NewWindowArgs final : public Obj<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : Unknown(IID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
    *v = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::string uri_;
};

class WebView final : public Obj<Stub_ICoreWebView2> {
 public:
  WebView() : Unknown(IID_ICoreWebView2) {}
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    record.scripts.push_back(narrow(script));
    push_event({{"event", "script"}, {"script", record.scripts.back()}});
    if (h) h->Invoke(S_OK, L"script-1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    record.filters.push_back(narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return resource.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    message.add(h, t);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record.navigations.push_back(narrow(uri));
    bool cancelled = navigate(narrow(uri));
    push_event({{"event", "navigate"}, {"uri", narrow(uri)}, {"cancelled", cancelled}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_string(record.source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    record.posted.push_back(narrow(text));
    push_event({{"event", "posted"}, {"json", record.posted.back()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    push_event({{"event", "posted-string"}, {"text", narrow(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    record.executed.push_back(narrow(script));
    push_event({{"event", "execute"}, {"script", record.executed.back()}});
    if (h) h->Invoke(S_OK, L"0");
    return S_OK;
  }

  // A navigation of the main frame, as a link or the shell starts it: cancelled or done.
  bool navigate(const std::string& uri) {
    auto* args = new NavigationArgs(uri);
    for (auto* h : navigation.list) h->Invoke(this, args);
    bool cancelled = args->cancel;
    args->Release();
    if (!cancelled) record.source = uri;
    return cancelled;
  }

  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
};

WebView* the_webview = nullptr;
HWND the_parent = nullptr;  // the window the webview was made in

class Controller final : public Obj<Stub_ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : Unknown(IID_ICoreWebView2Controller), parent_(parent) {
    view_ = new WebView();
    the_webview = view_;
    the_parent = parent;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    record.bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    *r = record.bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    record.visible = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* h) override {
    *h = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

 private:
  HWND parent_;
  WebView* view_;
};

// Completion handlers run later from the message loop, as the real runtime's do.
std::map<UINT_PTR, std::function<void()>>& pending() {
  static std::map<UINT_PTR, std::function<void()>> tasks;
  return tasks;
}

void CALLBACK run_pending(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto it = pending().find(timer);
  if (it == pending().end()) return;
  auto task = std::move(it->second);
  pending().erase(it);
  task();
}

void later(std::function<void()> task) { pending()[SetTimer(nullptr, 0, 10, &run_pending)] = std::move(task); }

class Environment final : public Obj<Stub_ICoreWebView2Environment> {
 public:
  Environment() : Unknown(IID_ICoreWebView2Environment) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    if (!IsWindow(parent)) return E_INVALIDARG;
    ++record.controllers;
    h->AddRef();
    later([h, parent] {
      auto* controller = new Controller(parent);
      h->Invoke(S_OK, controller);
      controller->Release();
      h->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    *out = new Response(content, status, narrow(reason), narrow(headers));
    return S_OK;
  }
};

// --- display scale and environment failures ---------------------------------------------
// Wine runs every monitor at one DPI and never moves a window between scales, and its loader
// fails only one way; these let a test play the system and the runtime there.

// What the system sends a per-monitor aware window moved to a monitor of another scale:
// WM_DPICHANGED with the new DPI and the rectangle it suggests ({dpi, rect: [l, t, r, b]}).
json dpi_changed(const json& req) {
  if (!the_parent) return {{"error", "no window yet"}};
  const UINT dpi = req.value("dpi", 96u);
  const auto r = req.value("rect", std::vector<LONG>{0, 0, 0, 0});
  RECT suggested{r.at(0), r.at(1), r.at(2), r.at(3)};
  SendMessageW(the_parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  RECT now{};
  GetWindowRect(the_parent, &now);
  return {{"window", {now.left, now.top, now.right, now.bottom}}};
}

// LUMORA_STANDIN_ENVIRONMENT_RESULT=0xHHHHHHHH: the environment's creation fails with that
// code, given to the completion handler as the runtime does for most failures, or returned
// by the call itself when prefixed "now:".
struct EnvironmentFailure {
  HRESULT code = S_OK;
  bool now = false;
};
EnvironmentFailure environment_failure() {
  const char* text = std::getenv("LUMORA_STANDIN_ENVIRONMENT_RESULT");
  if (!text) return {};
  std::string s = text;
  EnvironmentFailure out;
  if (s.rfind("now:", 0) == 0) {
    out.now = true;
    s.erase(0, 4);
  }
  out.code = static_cast<HRESULT>(std::stoul(s, nullptr, 16));
  return out;
}

// --- the test's connection -----------------------------------------------------------

constexpr UINT kRequest = WM_APP + 7;
constexpr UINT kSubscribe = WM_APP + 8;
HWND control = nullptr;

json answer(const json& req) {
  const std::string op = req.value("op", "");
  if (op == "state") {
    return {{"user_data_folder", record.user_data_folder}, {"browser_folder", record.has_browser_folder},
            {"scripts", record.scripts}, {"filters", record.filters}, {"navigations", record.navigations},
            {"source", record.source}, {"executed", record.executed}, {"posted", record.posted},
            {"settings", record.settings}, {"controllers", record.controllers},
            {"bounds", {record.bounds.left, record.bounds.top, record.bounds.right, record.bounds.bottom}},
            {"visible", record.visible}, {"ready", the_webview != nullptr}};
  }
  if (!the_webview) return {{"error", "no webview yet"}};
  const std::string uri = req.value("uri", "");
  if (op == "message") {
    std::size_t before = record.posted.size();
    std::optional<std::string> as_string;
    if (req.contains("string") && req["string"].is_string()) as_string = req["string"].get<std::string>();
    auto* args = new MessageArgs(req.value("source", ""), req.value("json", "null"), std::move(as_string));
    for (auto* h : the_webview->message.list) h->Invoke(the_webview, args);
    args->Release();
    return {{"posted", std::vector<std::string>(record.posted.begin() + static_cast<long>(before), record.posted.end())}};
  }
  if (op == "resource") {
    auto* args = new ResourceArgs(uri, req.value("method", "GET"));
    for (auto* h : the_webview->resource.list) h->Invoke(the_webview, args);
    json out = {{"answered", args->response != nullptr}};
    if (auto* r = static_cast<Response*>(args->response)) {
      out["status"] = r->status;
      out["reason"] = r->reason;
      out["headers"] = r->headers;
      // A browser needs the bytes as they are: text with invalid UTF-8 would not survive JSON.
      if (req.value("base64", false)) out["body_base64"] = base64(r->body());
      else out["body"] = r->body();
    }
    args->Release();
    return out;
  }
  if (op == "dpi-changed") return dpi_changed(req);
  if (op == "navigate") return {{"cancelled", the_webview->navigate(uri)}, {"source", record.source}};
  if (op == "new-window") {
    auto* args = new NewWindowArgs(uri);
    for (auto* h : the_webview->new_window.list) h->Invoke(the_webview, args);
    bool handled = args->handled;
    args->Release();
    return {{"handled", handled}};
  }
  return {{"error", "unknown op " + op}};
}

LRESULT CALLBACK control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRequest) {
    *reinterpret_cast<json*>(lp) = answer(*reinterpret_cast<const json*>(wp));
    return 0;
  }
  if (msg == kSubscribe) {
    subscribe(static_cast<SOCKET>(wp));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void serve_client(SOCKET s) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    int n = recv(s, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, n);
    std::size_t eol;
    while ((eol = buf.find('\n')) != std::string::npos) {
      json req = json::parse(buf.substr(0, eol), nullptr, false);
      buf.erase(0, eol + 1);
      json resp;
      // Everything runs on the shell's own thread, where the handlers belong.
      if (req.is_object() && req.value("op", "") == "subscribe") {
        SendMessageW(control, kSubscribe, static_cast<WPARAM>(s), 0);
        resp = {{"subscribed", true}};
      } else {
        SendMessageW(control, kRequest, reinterpret_cast<WPARAM>(&req), reinterpret_cast<LPARAM>(&resp));
      }
      std::lock_guard lock(write_lock);
      send_line(s, resp);
    }
  }
  unsubscribe(s);
  closesocket(s);
}

void start_control() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = control_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"lumora-stand-in-control";
  RegisterClassW(&wc);
  control = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  const char* port = std::getenv("LUMORA_STANDIN_PORT");
  if (!port) return;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0) return;
  std::thread([listener] {
    for (;;) {
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::thread(serve_client, client).detach();
    }
  }).detach();
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  record.user_data_folder = narrow(user_data_folder);
  record.has_browser_folder = browser_folder != nullptr;
  start_control();
  const EnvironmentFailure failure = environment_failure();
  if (failure.now) return failure.code;
  handler->AddRef();
  later([handler, failure] {
    if (FAILED(failure.code)) {
      handler->Invoke(failure.code, nullptr);
    } else {
      auto* env = new Environment();
      handler->Invoke(S_OK, env);
      env->Release();
    }
    handler->Release();
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}
