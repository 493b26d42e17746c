#pragma once
// Menus and the tray icon, as plain records the application hands to the platform.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lumora/framework/image.h"

namespace lumora::fw {

class App;

struct MenuItem {
  enum class Kind { Normal, Separator };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct MenuEvent {
  std::string id;  // the clicked item's id
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;  // for Click and DoubleClick
  ButtonState state = ButtonState::Up;     // for Click
  std::string tray_id;
  double x = 0, y = 0;  // pointer position on the screen
  int rect_x = 0, rect_y = 0, rect_width = 0, rect_height = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string id() const = 0;
  virtual App& app() = 0;
};

struct TrayConfig {
  std::string id;
  Image icon;
  // The same picture at every size there is, for trays that draw it larger than `icon` (a
  // HiDPI screen, a tall panel); empty: `icon` is all there is.
  std::vector<Image> icon_sizes;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const MenuEvent&)> on_menu_event;
  std::function<void(TrayIcon&, const TrayEvent&)> on_tray_event;
  // A tray started or stopped showing the icon. Not called while another tray is still
  // taking the icon over (a registration in flight, an icon not yet embedded): only once
  // the outcome is known.
  std::function<void(App&, bool shown)> on_shown_changed;
};

// Why a tray icon that the application keeps does not show yet.
struct TrayNotShown {
  enum class Cause {
    NoTray,   // no tray runs on the desktop; the icon shows as soon as one appears
    Refused,  // the system's tray is there but refused the icon; it shows once the tray takes it
  };
  Cause cause = Cause::NoTray;
  std::string text;  // what the platform found
};

}  // namespace lumora::fw
