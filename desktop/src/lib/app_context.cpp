#include "lib/app_context.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "lumora/framework/png.h"

extern const unsigned char lumora_page[];
extern const std::size_t lumora_page_size;
extern const unsigned char lumora_config_json[];
extern const std::size_t lumora_config_json_size;
// The window icons' sizes, in the order embedded_window_icons() lists them; each size n is
// embedded as lumora_icon_n (see CMakeLists.txt).
#define LUMORA_WINDOW_ICON_SIZES(X) X(32) X(16) X(24) X(48) X(64) X(256)
#define LUMORA_DECLARE_ICON(n)                  \
  extern const unsigned char lumora_icon_##n[]; \
  extern const std::size_t lumora_icon_##n##_size;
LUMORA_WINDOW_ICON_SIZES(LUMORA_DECLARE_ICON)
#undef LUMORA_DECLARE_ICON

namespace lumora::lib {

AssetMap::AssetMap() : AssetMap({{"/index.html", lumora_page, lumora_page_size}}) {}

AssetMap::AssetMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

std::optional<std::string> AssetMap::get(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return unpack_asset(e.data, e.size);
  return std::nullopt;
}

std::size_t AssetMap::stored_size(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return e.size;
  return 0;
}

std::string_view embedded_config_text() {
  return {reinterpret_cast<const char*>(lumora_config_json), lumora_config_json_size};
}

const std::vector<EmbeddedIcon>& embedded_window_icons() {
#define LUMORA_ICON_ENTRY(n) EmbeddedIcon{n, lumora_icon_##n, lumora_icon_##n##_size},
  static const std::vector<EmbeddedIcon> icons = {LUMORA_WINDOW_ICON_SIZES(LUMORA_ICON_ENTRY)};
#undef LUMORA_ICON_ENTRY
  return icons;
}

std::optional<fw::Image> load_default_window_icon(int large_icon_size) {
  int want = large_icon_size <= 0 ? 32 : large_icon_size;
  // The smallest image at least that size (so one of exactly that size), else the largest.
  const EmbeddedIcon* pick = nullptr;
  const EmbeddedIcon* largest = nullptr;
  for (const auto& icon : embedded_window_icons()) {
    if (icon.size >= want && (!pick || icon.size < pick->size)) pick = &icon;
    if (!largest || icon.size > largest->size) largest = &icon;
  }
  if (!pick) pick = largest;
  if (!pick) return std::nullopt;
  auto image = fw::decode_png(pick->png, pick->png_size);
  if (!image) return std::nullopt;
  if (image->width != static_cast<std::uint32_t>(want)) image = fw::scale_image(*image, want, want);
  return image;
}

std::vector<fw::Image> load_window_icon_images() {
  std::vector<fw::Image> images;
  for (const auto& icon : embedded_window_icons())
    if (auto image = fw::decode_png(icon.png, icon.png_size)) images.push_back(std::move(*image));
  std::ranges::sort(images, {}, &fw::Image::width);
  return images;
}

namespace {

using nlohmann::json;

// A key that is absent or null leaves the field as it is.
template <class T>
void read_opt(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

template <class T>
void read_opt(const json& j, const char* key, std::optional<T>& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

// Settings of the configuration format that this shell does not apply. Each may be absent,
// null or the value given here, which is what the shell does anyway; any other value is
// refused when the configuration is loaded, naming the setting, rather than ignored.
struct Fixed {
  const char* key;
  bool only;
  const char* why;  // what the shell does instead, or what needs the value
};
constexpr Fixed kFixedWindowSettings[] = {
    {"closable", true, "every window can be closed"},
    {"fullscreen", false, "no window starts full-screen"},
    {"transparent", false, "every window is opaque"},
    {"visibleOnAllWorkspaces", false, "a window stays on its own workspace"},
    {"contentProtected", false, "a window's content is never hidden from screen capture"},
    {"dragDropEnabled", true, "the webview takes dropped files as the page handles them"},
    {"incognito", false, "the page's stored data outlives the run"},
    {"browserExtensionsEnabled", false, "the webview loads no browser extensions"},
    {"useHttpsScheme", false, "each backend serves the page from its own fixed origin"},
    {"allowLinkPreview", true, "the webview's own link handling is kept"},
    {"disableInputAccessoryView", false, "the desktop webviews have no input accessory view"},
};
constexpr Fixed kFixedAppSettings[] = {
    {"withGlobalPageApi", true, "the page finds the event API, and so the tray's events, at window.__LUMORA__"},
};
constexpr Fixed kFixedSecuritySettings[] = {
    {"freezePrototype", false, "the page's prototypes are left as they are"},
};

void refuse_unapplied(const json& j, std::string_view where, std::span<const Fixed> settings) {
  for (const auto& s : settings) {
    auto it = j.find(s.key);
    if (it == j.end() || it->is_null() || *it == json(s.only)) continue;
    throw std::runtime_error(fmt::format("the configuration sets {}{} to {}, which this shell does not apply ({}); "
                                         "leave it out or set it to {}",
                                         where, s.key, it->dump(), s.why, s.only));
  }
}

// The policy becomes a header line of every answer of the app's origin, so it must be one line of text.
void check_csp(const json& security) {
  auto it = security.find("csp");
  if (it == security.end() || it->is_null()) return;
  if (!it->is_string())
    throw std::runtime_error(fmt::format("the configuration's app.security.csp must be a string or null, not {}",
                                         it->dump()));
  for (unsigned char c : it->get<std::string>())
    if (c < 0x20 || c == 0x7f)
      throw std::runtime_error("the configuration's app.security.csp must be one line without control characters");
}

fw::WindowConfig window_from(const json& w) {
  fw::WindowConfig c;
  read_opt(w, "label", c.label);
  read_opt(w, "url", c.url);
  read_opt(w, "title", c.title);
  read_opt(w, "width", c.width);
  read_opt(w, "height", c.height);
  read_opt(w, "minWidth", c.min_width);
  read_opt(w, "minHeight", c.min_height);
  read_opt(w, "maxWidth", c.max_width);
  read_opt(w, "maxHeight", c.max_height);
  read_opt(w, "x", c.x);
  read_opt(w, "y", c.y);
  read_opt(w, "center", c.center);
  read_opt(w, "decorations", c.decorations);
  read_opt(w, "resizable", c.resizable);
  read_opt(w, "visible", c.visible);
  return c;
}

fw::Config config_from(const json& j) {
  fw::Config c;
  c.product_name = j.at("productName").get<std::string>();
  c.version = j.at("version").get<std::string>();
  c.identifier = j.at("identifier").get<std::string>();
  read_opt(j, "mainBinaryName", c.main_binary_name);
  const auto& app = j.at("app");
  refuse_unapplied(app, "app.", kFixedAppSettings);
  const auto& windows = app.at("windows");
  for (std::size_t i = 0; i < windows.size(); ++i) {
    refuse_unapplied(windows[i], fmt::format("app.windows[{}].", i), kFixedWindowSettings);
    c.windows.push_back(window_from(windows[i]));
  }
  const auto& security = app.at("security");
  refuse_unapplied(security, "app.security.", kFixedSecuritySettings);
  check_csp(security);
  read_opt(security, "csp", c.security.csp);
  c.build.frontend_dist = j.at("build").at("frontendDist").get<std::string>();
  read_opt(j.at("build"), "devUrl", c.build.dev_url);
  for (const auto& icon : j.at("bundle").at("icon")) c.bundle.icons.push_back(icon.get<std::string>());
  return c;
}

std::vector<fw::Capability> capabilities_from(const json& j) {
  std::vector<fw::Capability> out;
  for (const auto& cap : j.at("app").at("security").at("capabilities")) {
    fw::Capability c;
    c.identifier = cap.at("identifier").get<std::string>();
    read_opt(cap, "windows", c.windows);
    read_opt(cap, "webviews", c.webviews);
    read_opt(cap, "local", c.local);
    c.permissions = cap.at("permissions").get<std::vector<std::string>>();
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

fw::WindowConfig main_window_config() {
  auto j = json::parse(embedded_config_text());
  return window_from(j.at("app").at("windows").at(0));
}

// The system's large-icon size. The desktop has no such setting; 32 is what a window
// manager's alt-tab list and task bars ask for first.
constexpr int kLargeIconSize = 32;

fw::AppContext build_app_context(AssetMap assets, std::string_view config_text) {
  // Identity, the window list and the build, security and packaging settings.
  const json j = json::parse(config_text);
  fw::AppContext ctx;
  ctx.config = config_from(j);
  // The assets become the context's asset provider.
  ctx.assets = std::make_unique<AssetMap>(std::move(assets));
  ctx.default_window_icon = load_default_window_icon(kLargeIconSize);
  // Package information; the version must parse as a semantic version.
  auto version = fw::parse_semver(ctx.config.version);
  if (!version) throw std::runtime_error(version.error().text);
  const auto& package = j.at("package");
  ctx.package_info = fw::PackageInfo{ctx.config.product_name, version.value(), package.at("authors").get<std::string>(),
                                     package.at("description").get<std::string>(),
                                     package.at("name").get<std::string>()};
  auto permissions = fw::resolve_capabilities(capabilities_from(j));
  if (!permissions) throw std::runtime_error(permissions.error().text);
  ctx.permissions = std::move(permissions.value());
  ctx.page_api_scripts = {fw::page_api_script()};
  return ctx;
}

fw::AppContext app_context_thread(AssetMap assets) { return build_app_context(std::move(assets), embedded_config_text()); }

}  // namespace lumora::lib
