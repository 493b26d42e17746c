// The application: start-up of GTK and the shared web context, the event loop, events to
// pages, exit, and the built-in page commands.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <glib/gstdio.h>

#include "core/bridge.h"
#include "core/origin.h"
#include "core/path_builtins.h"
#include "gtk/gtk.internal.h"
#include "gtk/gtk.tray.h"

namespace lumora::fw {

Result<std::unique_ptr<Application>> build_application(Builder builder, AppContext context) {
  return build_backend_application<gtk::GtkApp>(std::move(builder), std::move(context));
}

// Every Application is a GtkApp: build_application above makes no other.
void Application::run() { static_cast<gtk::GtkApp*>(this)->run(); }

}  // namespace lumora::fw

namespace lumora::fw::gtk {

namespace {

// Whether WebKit can render with a GPU: a DRM render node that this process may open.
// Without one (containers, virtual displays, machines without a GPU driver) composited mode
// runs on software GL, which paints but costs about twice the memory and three times the
// CPU of WebKit's own software path, and starts slower.
bool gpu_rendering_available() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    std::string node = std::string("/dev/dri/") + name;
    int fd = g_open(node.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd >= 0) {
      g_close(fd, nullptr);
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// Answers a request of the origin, the body read by the stream in place: WebKit pulls it
// through in pieces, so even a slot's answer of many megabytes is not copied here.
void finish_scheme_request(WebKitURISchemeRequest* request, OriginResponse answer) {
  const auto size = answer.body.size();
  auto* owned = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  // Without explicit headers the page's own fetch() of an app path sees no content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user) {
  auto* app = static_cast<GtkApp*>(user);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path ? raw_path : "/";
  // A slot is served only to the webview whose page it was made for, and only to a request
  // of the app's own origin: every host of the scheme comes here, and an answer the page
  // cannot read must not use up its slot.
  GtkWin* win = app->window_of(webkit_uri_scheme_request_get_web_view(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool own_origin = uri && is_app_page_address(uri, kAppOrigin);
  auto answer = answer_origin(*app->context().assets, win && own_origin ? &win->answer_slots() : nullptr,
                              method ? method : "", path, AnswerSlots::Clock::now(),
                              app->context().config.security.csp);
  if (!answer) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page is not in the executable");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  finish_scheme_request(request, std::move(*answer));
}

// What GTK tried when no display could be opened: GDK_BACKEND chooses the backends (every
// one when unset), and each finds its display through its own variable.
std::string tried_displays() {
  auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value && *value ? value : "";
  };
  auto wayland = [&] {
    std::string named = variable("WAYLAND_DISPLAY");
    return named.empty() ? std::string("the Wayland display wayland-0 (WAYLAND_DISPLAY is not set)")
                         : fmt::format("the Wayland display {} (WAYLAND_DISPLAY)", named);
  };
  auto x11 = [&] {
    std::string named = variable("DISPLAY");
    return named.empty() ? std::string("no X display (DISPLAY is not set)")
                         : fmt::format("the X display {} (DISPLAY)", named);
  };
  std::string backends = variable("GDK_BACKEND");
  if (backends.empty()) backends = "*";
  std::vector<std::string> tried;
  auto add = [&](std::string what) {
    if (std::find(tried.begin(), tried.end(), what) == tried.end()) tried.push_back(std::move(what));
  };
  gchar** parts = g_strsplit(backends.c_str(), ",", -1);
  std::vector<std::string> list;
  for (gchar** p = parts; *p; ++p)
    if (std::string part = g_strstrip(*p); !part.empty()) list.push_back(part);
  g_strfreev(parts);
  for (const auto& part : list) {
    if (part == "*" || part == "wayland") add(wayland());
    if (part == "*" || part == "x11") add(x11());
    if (part != "*" && part != "wayland" && part != "x11") add(fmt::format("the {} backend", part));
  }
  std::string out;
  for (const auto& t : tried) out += (out.empty() ? "" : " and ") + t;
  return out.empty() ? fmt::format("no backend named in GDK_BACKEND={}", backends) : "tried " + out;
}

// Writes a block of real bytes into a new file in `dir` and flushes them to the file system,
// then removes the file. An empty file says nothing: a full file system still creates one.
// The answer is the errno of the first step that failed, 0 when all went through.
int try_write_in(const std::string& dir) {
  std::string probe = dir + "/.lumora-write-check-XXXXXX";
  int fd = g_mkstemp(probe.data());
  if (fd < 0) return errno;
  // One page: the smallest piece most file systems allocate, so a full one refuses it.
  const std::string block(4096, 'w');
  int failure = 0;
  for (std::size_t done = 0; done < block.size() && !failure;) {
    ssize_t n = write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = n < 0 ? errno : ENOSPC;
    else done += static_cast<std::size_t>(n);
  }
  if (!failure && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && !failure) failure = errno;
  g_unlink(probe.c_str());
  return failure;
}

// The data folder holds the page's local storage and cookies. Without it WebKit keeps them
// for a moment and then drops them without a word, so the failure is reported; the
// application still starts. Writing is tried for real: permission bits say nothing for root
// or a read-only mount, nor does creating a file for a full disk.
Result<> check_data_dir(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    const int failure = errno;
    return fail(fmt::format("cannot create the data folder {}: {}", dir, g_strerror(failure)));
  }
  if (int failure = try_write_in(dir); failure != 0)
    return fail(fmt::format("cannot write in the data folder {}: {}", dir, g_strerror(failure)));
  return success();
}

}  // namespace

GtkApp::GtkApp(Builder builder, AppContext context)
    : BackendApp(std::move(builder), std::move(context), kAppOrigin) {}

GtkApp::~GtkApp() = default;

Result<> GtkApp::init() {
  // WebKit composites (and the page's backdrop blur shows) where a GPU renders; elsewhere its
  // own software path paints. A value the user gave either of WebKit's switches is kept.
  if (!std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") && !std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") &&
      !gpu_rendering_available())
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(fmt::format("failed to initialise GTK: cannot open display: {}", tried_displays()));
  }
  const std::string& id = context_.config.identifier;
  std::string data_dir = app_data_dir(id);
  std::string cache_dir = app_cache_dir(id);
  if (auto usable = check_data_dir(data_dir); !usable && builder_.data_folder_report())
    builder_.data_folder_report()(usable.error());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  // No HTTP cache on disk: the key frames' addresses carry the UI token in their query, and
  // the token must never be written. The document-viewer model keeps nothing on disk.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_object_unref(data);
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(web_context_);
  std::string cookie_file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), on_scheme_request, this,
                                         nullptr);
  if (context_.default_window_icon) {
    if (GdkPixbuf* icon = pixbuf_from_image(*context_.default_window_icon)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }
  return success();
}

gboolean GtkApp::first_event(gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  // Earlier versions kept the key frames' addresses, token and all, in the disk cache; those
  // records go.
  webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(app->web_context_),
                                    WEBKIT_WEBSITE_DATA_DISK_CACHE, 0, nullptr, nullptr, nullptr);
  app->create_windows_then_setup();
  return G_SOURCE_REMOVE;
}

void GtkApp::run() {
  g_idle_add(&GtkApp::first_event, this);
  gtk_main();
  end_process();
}

void GtkApp::end_process() {
  // The managed state is deliberately not freed. What was hidden or released must reach the
  // X server before the connection goes.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code_);
}

void GtkApp::exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  for (auto& tray : trays_) tray->release();
  for (auto& w : windows_) (void)w->hide();
  desktop_.close_dialogs();
  // The request may come from inside a loop nested in the main one (the folder dialog runs
  // its own); quitting the main loop would wait for that loop to end, so the process ends
  // here and now.
  end_process();
}

Result<std::optional<TrayNotShown>> GtkApp::build_tray(TrayConfig config) {
  auto tray = GtkTray::create(*this, std::move(config));
  if (!tray) return tray.error();
  // Kept even without a tray host, so that one started later picks the icon up.
  auto host = tray.value()->host_present();
  trays_.push_back(std::move(tray.value()));
  if (!host) return std::optional(TrayNotShown{TrayNotShown::Cause::NoTray, host.error().text});
  return std::optional<TrayNotShown>();
}

GtkWin* GtkApp::window_of(WebKitWebView* view) const {
  for (const auto& w : windows_)
    if (view && w->webview() == view) return w.get();
  return nullptr;
}

bool GtkApp::tray_shown() const {
  return std::ranges::any_of(trays_, [](const auto& tray) { return tray->shown(); });
}

void GtkApp::post_to_loop(std::function<void()> task) {
  using Task = std::function<void()>;
  // The default priority, ahead of redraws: an answer the page waits for is not held up by
  // painting. The task is run and freed on the main thread, whichever thread posts it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Task*>(data))();
        } catch (...) {
          // The call queue answers every fault itself; nothing may leave a GLib callback.
        }
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

void GtkApp::answer_window_builtin(const std::string& label, const std::string& command, const Responder& responder) {
  auto* win = dynamic_cast<GtkWin*>(get_window(label).get());
  if (!win) return;
  GtkWindow* gw = win->gtk_window();
  if (command == "start_dragging") return answer_with(responder, win->start_drag());
  if (command == "internal_toggle_maximize") {
    if (!win->config().resizable) return responder.resolve(nullptr);
    return answer_with(responder, win->toggle_maximize());
  }
  if (command == "is_focused") return responder.resolve(win->is_focused());
  if (command == "is_decorated") return responder.resolve(static_cast<bool>(gtk_window_get_decorated(gw)));
  if (command == "is_resizable") return responder.resolve(static_cast<bool>(gtk_window_get_resizable(gw)));
  if (command == "is_fullscreen") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw));
    return responder.resolve(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN));
  }
  if (command == "title") return responder.resolve(gtk_window_get_title(gw) ?: "");
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
  if (command == "scale_factor") return responder.resolve(scale);
  if (command == "inner_size" || command == "outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(gw, &w, &h);
    return responder.resolve(nlohmann::ordered_json{{"width", w * scale}, {"height", h * scale}});
  }
  if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    return responder.resolve(nlohmann::ordered_json{{"x", x * scale}, {"y", y * scale}});
  }
  if (command == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return responder.resolve(dark ? "dark" : "light");
  }
}

}  // namespace lumora::fw::gtk
