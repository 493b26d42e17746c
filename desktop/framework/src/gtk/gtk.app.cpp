// The application: start-up of GTK and the shared web context, the event loop, events to
// pages, exit, and the built-in page commands.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include <fmt/format.h>

#include "core/bridge.h"
#include "core/path_builtins.h"
#include "gtk/gtk.internal.h"
#include "gtk/gtk.tray.h"
#include "lumora/framework/fatal.h"

namespace lumora::fw {

Result<std::unique_ptr<Application>> build_application(Builder builder, AppContext context) {
  return build_backend_application<gtk::GtkApp>(std::move(builder), std::move(context));
}

// Every Application is a GtkApp: build_application above makes no other.
void Application::run() { static_cast<gtk::GtkApp*>(this)->run(); }

}  // namespace lumora::fw

namespace lumora::fw::gtk {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user) {
  auto* app = static_cast<GtkApp*>(user);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = answer_origin_request(*app->context().assets, path ? path : "/");
  if (!answer) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page is not in the executable");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const std::string& body = answer->body;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  // Without explicit headers the page's own fetch() of an app path sees no content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer->mime_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(body.size()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

GtkApp::GtkApp(Builder builder, AppContext context)
    : BackendApp(std::move(builder), std::move(context), kAppOrigin) {}

GtkApp::~GtkApp() = default;

Result<> GtkApp::init() {
  // Software rendering: composited mode gives blank windows without a GPU (containers,
  // virtual displays). A user's own value is kept.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(fmt::format("failed to initialise GTK: cannot open display {}",
                            display && *display ? display : "(DISPLAY is not set)"));
  }
  const std::string& id = context_.config.identifier;
  std::string data_dir = app_data_dir(id);
  std::string cache_dir = app_cache_dir(id);
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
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
  static_cast<GtkApp*>(self)->create_windows_then_setup();
  return G_SOURCE_REMOVE;
}

void GtkApp::run() {
  g_idle_add(&GtkApp::first_event, this);
  gtk_main();
  // An exit request ended the loop; the managed state is deliberately not freed.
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
  gtk_main_quit();
}

Result<> GtkApp::build_tray(TrayConfig config) {
  auto tray = GtkTray::create(*this, std::move(config));
  if (!tray) return tray.error();
  trays_.push_back(std::move(tray.value()));
  return success();
}

void GtkApp::answer_window_builtin(const std::string& label, const std::string& command, const Responder& responder) {
  auto* win = dynamic_cast<GtkWin*>(get_window(label).get());
  if (!win) return;
  GtkWindow* gw = win->gtk_window();
  if (command == "start_dragging") return settle(responder, win->start_drag());
  if (command == "internal_toggle_maximize") {
    if (!win->config().resizable) return responder.resolve(nullptr);
    return settle(responder, win->toggle_maximize());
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
    return responder.resolve(nlohmann::json{{"width", w * scale}, {"height", h * scale}});
  }
  if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    return responder.resolve(nlohmann::json{{"x", x * scale}, {"y", y * scale}});
  }
  if (command == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return responder.resolve(dark ? "dark" : "light");
  }
}

}  // namespace lumora::fw::gtk
