#pragma once
// The application context: everything the framework needs to create the application's
// windows and serve its page, built once at start-up and never changed.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/framework/assets.h"
#include "lumora/framework/image.h"
#include "lumora/framework/permissions.h"
#include "lumora/framework/semver.h"

namespace lumora::fw {

// The app's own origin on GTK: the custom scheme its pages are served from, on a host without
// port. The Windows backend has an origin of its own (win32/win32.origin.h).
inline constexpr std::string_view kAppScheme = "lumora";
inline constexpr std::string_view kAppOrigin = "lumora://localhost";

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // an app page of the embedded assets
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true, minimizable = true;
  bool visible = true;
  bool focus = true, focusable = true;
  bool maximized = false;
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
};

struct SecurityConfig {
  // Sent as the Content-Security-Policy header of every answer of the app's origin; none:
  // the page is served without a policy.
  std::optional<std::string> csp;
};

struct BuildConfig {
  std::string frontend_dist;
  std::optional<std::string> dev_url;
};

struct BundleConfig {
  std::vector<std::string> icons;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  Config config;
  PackageInfo package_info;
  std::optional<Image> default_window_icon;
  std::optional<Image> app_icon;   // none: the window icon serves
  std::optional<Image> tray_icon;  // none: a tray is built by code if at all
  ResolvedPermissions permissions;
  std::unique_ptr<AssetProvider> assets;
  std::vector<std::string> page_api_scripts;
};

// The framework's own page-API script: the invoke bridge, the event API and the window
// built-ins, made global objects of the page.
const std::string& page_api_script();
// Where page_api_script() holds the run's bridge key, the app's origin and the label of the
// window it runs in; the platform backend replaces them before injecting the script.
inline constexpr std::string_view kBridgeKeyMarker = "__LUMORA_BRIDGE_KEY__";
inline constexpr std::string_view kAppOriginMarker = "__LUMORA_APP_ORIGIN__";
inline constexpr std::string_view kWindowLabelMarker = "__LUMORA_WINDOW_LABEL__";

}  // namespace lumora::fw
