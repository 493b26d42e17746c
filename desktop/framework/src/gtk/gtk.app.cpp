// The application: start-up of GTK and the shared web context, the event loop, events to
// pages, exit, and the built-in page commands.
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "gtk/gtk.internal.h"
#include "gtk/gtk.tray.h"
#include "lumora/framework/permissions.h"

namespace lumora::fw {

Result<std::unique_ptr<Application>> build_application(Builder builder, AppContext context) {
  auto app = std::make_unique<gtk::GtkApp>(std::move(builder), std::move(context));
  if (auto r = app->init(); !r) return r.error();
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace lumora::fw

namespace lumora::fw::gtk {

void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

namespace {

std::string data_home() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return x;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : g_get_home_dir()) + "/.local/share";
}

std::string cache_home() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return x;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : g_get_home_dir()) + "/.cache";
}

// A per-run secret carried by every bridge message; only the page-API script of the app's
// own page knows it, so a frame of another origin cannot drive the commands.
std::string random_key() {
  unsigned char raw[24];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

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

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string dispatch_script(std::string_view event, const nlohmann::json& payload) {
  return fmt::format("window.__LUMORA_IPC__ && window.__LUMORA_IPC__.dispatch({}, {}); 0",
                     nlohmann::json(std::string(event)).dump(), payload.dump());
}


// Collapses ".", ".." and repeated separators without touching the file system.
std::string normalize_path(std::string_view path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string part(path.substr(i, j - i));
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? "." : out;
}

Result<nlohmann::json> answer_path_builtin(const std::string& command, const nlohmann::json& args,
                                           const std::string& identifier) {
  auto text = [&](const char* key) -> Result<std::string> {
    if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return fail(fmt::format("missing text argument `{}`", key));
  };
  auto list = [&]() -> Result<std::vector<std::string>> {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
      return fail("missing list argument `paths`");
    std::vector<std::string> out;
    for (const auto& p : args["paths"]) {
      if (!p.is_string()) return fail("`paths` holds something that is not text");
      out.push_back(p.get<std::string>());
    }
    return out;
  };
  if (command == "resolve_directory") {
    auto dir = text("directory");
    if (!dir) return dir.error();
    const std::string& d = dir.value();
    std::string base;
    if (d == "home") base = g_get_home_dir();
    else if (d == "data") base = g_get_user_data_dir();
    else if (d == "cache") base = g_get_user_cache_dir();
    else if (d == "config") base = g_get_user_config_dir();
    else if (d == "temp") base = g_get_tmp_dir();
    else if (d == "app_data") base = std::string(g_get_user_data_dir()) + "/" + identifier;
    else if (d == "app_cache") base = std::string(g_get_user_cache_dir()) + "/" + identifier;
    else if (d == "app_config") base = std::string(g_get_user_config_dir()) + "/" + identifier;
    else return fail(fmt::format("unknown directory \"{}\"", d));
    return nlohmann::json(base);
  }
  if (command == "resolve" || command == "join") {
    auto paths = list();
    if (!paths) return paths.error();
    std::string joined;
    if (command == "resolve") {
      char* cwd = g_get_current_dir();
      joined = cwd;
      g_free(cwd);
    }
    for (const auto& p : paths.value()) {
      if (p.empty()) continue;
      if (p[0] == '/' && command == "resolve") joined = p;
      else joined = joined.empty() ? p : joined + "/" + p;
    }
    return nlohmann::json(normalize_path(joined));
  }
  auto path = text("path");
  if (!path) return path.error();
  const std::string& p = path.value();
  if (command == "normalize") return nlohmann::json(normalize_path(p));
  if (command == "is_absolute") return nlohmann::json(static_cast<bool>(g_path_is_absolute(p.c_str())));
  if (command == "dirname") {
    char* d = g_path_get_dirname(p.c_str());
    nlohmann::json out(d);
    g_free(d);
    return out;
  }
  char* b = g_path_get_basename(p.c_str());
  std::string base = b;
  g_free(b);
  if (command == "basename") {
    if (args.is_object() && args.contains("ext") && args["ext"].is_string()) {
      std::string ext = args["ext"].get<std::string>();
      if (!ext.empty() && base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() - ext.size());
    }
    return nlohmann::json(base);
  }
  if (command == "extname") {
    auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return fail("the path has no extension");
    return nlohmann::json(base.substr(dot + 1));
  }
  return fail("not implemented by this shell");
}
}  // namespace

GtkApp::GtkApp(Builder builder, AppContext context)
    : state_(builder.managed_state()),
      setup_(builder.setup_hook()),
      invoke_(builder.handler()),
      context_(std::move(context)),
      bridge_key_(random_key()) {}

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
  std::string data_dir = data_home() + "/" + id;
  std::string cache_dir = cache_home() + "/" + id;
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(web_context_);
  std::string cookie_file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_register_uri_scheme(web_context_, "lumora", on_scheme_request, this, nullptr);
  if (context_.default_window_icon) {
    GdkPixbuf* icon = pixbuf_from_image(*context_.default_window_icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  return success();
}

std::string GtkApp::page_api_source() const {
  std::string out;
  for (const auto& script : context_.page_api_scripts) {
    out += script;
    out += "\n";
  }
  // The key is spliced in at the one place the script reserves for it.
  const std::string marker = "__LUMORA_BRIDGE_KEY__";
  for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + bridge_key_.size()))
    out.replace(at, marker.size(), bridge_key_);
  return out;
}

gboolean GtkApp::first_event(gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  for (const auto& config : app->context_.config.windows) {
    if (!config.create) continue;
    auto win = std::make_shared<GtkWin>(*app, config);
    if (auto r = win->create(); !r)
      die(fmt::format("error while running pellor application: failed to create window {}: {}", config.label,
                      r.error().text));
    app->windows_.push_back(std::move(win));
  }
  if (app->setup_) {
    if (auto r = app->setup_(*app); !r) die("error while running pellor application: setup failed: " + r.error().text);
  }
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

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::shared_ptr<void> GtkApp::state_by_type(std::type_index type) const {
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

Result<> GtkApp::emit(std::string_view event, const nlohmann::json& payload) {
  if (!valid_event_name(event)) return fail(fmt::format("invalid event name \"{}\"", event));
  std::string script = dispatch_script(event, payload);
  for (auto& w : windows_) w->evaluate(script);
  return success();
}

Result<> GtkApp::emit_to(std::string_view target_label, std::string_view event, const nlohmann::json& payload) {
  if (!valid_event_name(event)) return fail(fmt::format("invalid event name \"{}\"", event));
  std::string script = dispatch_script(event, payload);
  for (auto& w : windows_)
    if (w->label() == target_label) w->evaluate(script);
  return success();
}

Result<MenuItem> GtkApp::make_menu_item(std::string id, std::string text, bool enabled,
                                        std::optional<std::string> accelerator) {
  return MenuItem{MenuItem::Kind::Normal, std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<MenuItem> GtkApp::make_separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::Separator;
  return item;
}

Result<Menu> GtkApp::make_menu(std::vector<MenuItem> items) { return Menu{std::move(items)}; }

Result<> GtkApp::build_tray(TrayConfig config) {
  auto tray = GtkTray::create(*this, std::move(config));
  if (!tray) return tray.error();
  trays_.push_back(std::move(tray.value()));
  return success();
}

void GtkApp::handle_call(GtkWin& from, const nlohmann::json& message, Responder responder) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("the call carries no command name");
    return;
  }
  std::string cmd = message["cmd"].get<std::string>();
  // Only the app's own page in its window may call: the page-API script sends the run's key,
  // and the webview must still show the app's origin.
  if (message.value("key", std::string()) != bridge_key_ || !from.shows_app_page()) {
    responder.reject(fmt::format("command {} refused: the call did not come from the app's own page", cmd));
    return;
  }
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (cmd.rfind("plugin:", 0) == 0) {
    auto bar = cmd.find('|');
    if (bar == std::string::npos) {
      responder.reject(not_found_text(cmd));
      return;
    }
    answer_builtin(from, cmd.substr(7, bar - 7), cmd.substr(bar + 1), args, responder);
    return;
  }
  Invocation inv;
  inv.command = cmd;
  if (message.value("raw", false) && args.is_array()) {
    RawBytes bytes;
    for (const auto& b : args) bytes.push_back(static_cast<std::uint8_t>(b.is_number_unsigned() ? b.get<unsigned>() : 0));
    inv.payload = std::move(bytes);
  } else {
    inv.payload = std::move(args);
  }
  inv.window = get_window(from.label());
  inv.app = this;
  inv.responder = responder;
  bool taken = invoke_ ? invoke_(std::move(inv)) : false;
  if (!responder.answered()) {
    responder.reject(taken ? fmt::format("command {} gave no answer", cmd) : not_found_text(cmd));
  }
}

void GtkApp::answer_builtin(GtkWin& from, const std::string& module, const std::string& command,
                            const nlohmann::json& args, const Responder& responder) {
  const std::string name = "plugin:" + module + "|" + command;
  bool known = false;
  for (const auto& c : builtin_catalogue())
    if (c.module == module && c.command == command) known = true;
  if (!known) {
    responder.reject(not_found_text(name));
    return;
  }
  CallOrigin origin{from.label(), from.label(), true};
  if (!is_allowed(context_.permissions, CommandKey{module, command}, origin)) {
    responder.reject(fmt::format("{}.{} not allowed on window \"{}\": the application's capability does not grant it",
                                 module, command, from.label()));
    return;
  }
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return std::nullopt;
  };
  // The window a window built-in acts on: the one named, else the caller's.
  std::shared_ptr<Window> target = get_window(text_arg("label").value_or(from.label()));
  auto* win = dynamic_cast<GtkWin*>(target.get());
  auto answer = [&](const Result<nlohmann::json>& r) {
    if (r) responder.resolve(r.value());
    else responder.reject(r.error().text);
  };
  auto boolean = [&](const Result<bool>& r) {
    if (r) responder.resolve(r.value());
    else responder.reject(r.error().text);
  };

  if (module == "event") {
    auto event = text_arg("event");
    if (command == "listen" || command == "unlisten") {
      if (!event || !valid_event_name(*event)) {
        responder.reject(fmt::format("{}: invalid event name", name));
        return;
      }
      responder.resolve(args.is_object() && args.contains("handler") ? args["handler"] : nlohmann::json());
      return;
    }
    nlohmann::json payload = args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    if (!event) {
      responder.reject(fmt::format("{}: invalid event name", name));
      return;
    }
    if (command == "emit") {
      auto r = emit(*event, payload);
      r ? responder.resolve(nullptr) : responder.reject(r.error().text);
      return;
    }
    if (command == "emit_to") {
      std::string label;
      if (args.contains("target") && args["target"].is_string()) label = args["target"].get<std::string>();
      else if (args.contains("target") && args["target"].is_object()) label = args["target"].value("label", "");
      auto r = emit_to(label, *event, payload);
      r ? responder.resolve(nullptr) : responder.reject(r.error().text);
      return;
    }
  }
  if (module == "window") {
    if (!win) {
      responder.reject(fmt::format("{}: window not found", name));
      return;
    }
    if (command == "start_dragging") {
      auto r = win->start_drag();
      r ? responder.resolve(nullptr) : responder.reject(r.error().text);
      return;
    }
    if (command == "internal_toggle_maximize") {
      if (!win->config().resizable) {
        responder.resolve(nullptr);
        return;
      }
      auto r = win->toggle_maximize();
      r ? responder.resolve(nullptr) : responder.reject(r.error().text);
      return;
    }
    if (command == "is_maximized") return boolean(win->is_maximized());
    if (command == "is_minimized") return boolean(win->is_minimized());
    if (command == "is_visible") return boolean(win->is_visible());
    if (command == "is_focused") return boolean(win->is_focused());
    if (command == "is_decorated") return boolean(static_cast<bool>(gtk_window_get_decorated(win->gtk_window())));
    if (command == "is_resizable") return boolean(static_cast<bool>(gtk_window_get_resizable(win->gtk_window())));
    if (command == "is_fullscreen") {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win->gtk_window()));
      return boolean(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN));
    }
    if (command == "title") return answer(nlohmann::json(gtk_window_get_title(win->gtk_window()) ?: ""));
    if (command == "scale_factor")
      return answer(nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(win->gtk_window()))));
    if (command == "inner_size" || command == "outer_size") {
      int w = 0, h = 0;
      gtk_window_get_size(win->gtk_window(), &w, &h);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win->gtk_window()));
      return answer(nlohmann::json{{"width", w * scale}, {"height", h * scale}});
    }
    if (command == "inner_position" || command == "outer_position") {
      int x = 0, y = 0;
      gtk_window_get_position(win->gtk_window(), &x, &y);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win->gtk_window()));
      return answer(nlohmann::json{{"x", x * scale}, {"y", y * scale}});
    }
    if (command == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return answer(nlohmann::json(dark ? "dark" : "light"));
    }
  }
  if (module == "path") {
    auto r = answer_path_builtin(command, args, context_.config.identifier);
    if (r) return answer(r.value());
    responder.reject(fmt::format("{}: {}", name, r.error().text));
    return;
  }
  if (module == "app") {
    if (command == "supports_multiple_windows") return answer(nlohmann::json(true));
    if (command == "bundle_type") return answer(nlohmann::json(nullptr));
    if (command == "register_listener" || command == "remove_listener") return answer(nlohmann::json(nullptr));
    if (command == "name") return answer(nlohmann::json(context_.package_info.name));
    if (command == "version") return answer(nlohmann::json(context_.config.version));
    if (command == "identifier") return answer(nlohmann::json(context_.config.identifier));
    if (command == "framework_version") return answer(nlohmann::json("0.1.0"));
  }
  responder.reject(fmt::format("{} is granted but not implemented by this shell", name));
}

}  // namespace lumora::fw::gtk
