#include "lib/tray.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_context.h"
#include "lib/notices.h"

namespace lumora::lib {
namespace {

// The menu, top to bottom; an empty id marks a separator.
struct MenuRow {
  std::string_view id;
  std::string_view text;
};
constexpr MenuRow kMenu[] = {
    {"show", "显示主窗口"},
    {"hide", "最小化到托盘"},
    {"", ""},
    {"grab", "从剪贴板抓取"},
    {"folder", "打开笔记输出目录"},
    {"", ""},
    {"about", "关于 lumora v" LUMORA_VERSION},
    {"quit", "退出 lumora"},
};

// The version is part of these fixed texts: the configuration's, compiled in by the build
// (LUMORA_VERSION), not read at run time.
constexpr std::string_view kTooltip = "lumora v" LUMORA_VERSION " - B站视频带时间戳笔记";

// Brings the window to the front. Unlike the window commands, every step runs whatever
// the one before it did: the tray is the way back to a lost window, so it tries all three.
void bring_back(fw::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

// The page's listeners get these with a JSON null payload; a failed emit is dropped.
void tell_page(fw::App& app, std::string_view event) { (void)app.emit(event, nlohmann::json(nullptr)); }

}  // namespace

fw::Result<> create_tray(fw::App& app) {
  std::vector<fw::MenuItem> items;
  for (const auto& row : kMenu) {
    auto item = row.id.empty() ? app.make_separator()
                               : app.make_menu_item(std::string(row.id), std::string(row.text), true, std::nullopt);
    if (!item) return item.error();
    items.push_back(std::move(item.value()));
  }
  auto menu = app.make_menu(std::move(items));
  if (!menu) return menu.error();

  auto icon = app.default_window_icon();
  if (!icon) return fw::fail("No default window icon found");
  // Where the tray draws at one size (the notification area's small icons, which grow with
  // the display's scale), the image drawn for that size, not the window icon scaled down.
  if (int size = app.tray_icon_size(); size > 0 && icon->width != static_cast<std::uint32_t>(size))
    if (auto fitting = load_default_window_icon(size)) icon = std::move(fitting);

  fw::TrayConfig config;
  config.id = "main-tray";
  config.icon = std::move(*icon);
  config.icon_sizes = load_window_icon_images();
  config.tooltip = std::string(kTooltip);
  config.menu = std::move(menu.value());
  // The menu opens on a right-button release; the left click toggles the window instead.
  config.menu_on_left_click = false;
  config.on_menu_event = &handle_tray_menu;
  config.on_tray_event = &handle_tray_click;
  config.on_shown_changed = &handle_tray_shown;
  // Nothing is kept here: the application holds the tray, and through it the menu.
  auto built = app.build_tray(std::move(config));
  if (!built) return built.error();
  // An icon no tray shows yet is kept all the same; the user is told what that means here.
  if (const auto& not_shown = built.value()) {
    print_notice(tray_not_shown_notice(*not_shown));
    return fw::fail(not_shown->text);
  }
  return fw::success();
}

void handle_tray_menu(fw::App& app, const fw::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "quit") {
    app.exit(0);
    return;
  }
  if (id != "show" && id != "hide" && id != "grab" && id != "folder" && id != "about") return;

  // Without the window there is no page to tell either, so nothing happens at all.
  auto window = app.get_window("main");
  if (!window) return;

  if (id == "show") {
    bring_back(*window);
  } else if (id == "hide") {
    (void)window->hide();
  } else if (id == "grab") {
    bring_back(*window);
    tell_page(app, "tray-quick-grab");
  } else if (id == "folder") {
    tell_page(app, "tray-open-folder");
  } else {  // about
    bring_back(*window);
    tell_page(app, "tray-open-about");
  }
}

void handle_tray_click(fw::TrayIcon& tray, const fw::TrayEvent& event) {
  // Only the release of the left button; the right one opens the menu and must not also
  // toggle the window.
  if (event.kind != fw::TrayEvent::Kind::Click || event.button != fw::MouseButton::Left ||
      event.state != fw::ButtonState::Up)
    return;

  auto window = tray.app().get_window("main");
  if (!window) return;

  // A minimized window, or one behind others, counts as visible and is hidden. When the
  // query fails, showing is the safer guess.
  auto visible = window->is_visible();
  if (visible && visible.value()) {
    (void)window->hide();
    return;
  }
  bring_back(*window);
}

void handle_tray_shown(fw::App& app, bool shown) {
  if (shown) return;
  auto window = app.get_window("main");
  if (!window) return;
  // When the query fails, the window is taken as hidden: showing one that is shown does no harm.
  auto visible = window->is_visible();
  if (visible && visible.value()) return;
  // Minimized rather than raised: it comes back without covering what the user is doing, and
  // the close rules without a tray (minimize, or quit on a system close) apply from here on.
  (void)window->show();
  (void)window->minimize();
}

}  // namespace lumora::lib
