/*
 * Decides whether a tray event opens the menu; a button release can open it, and an empty menu
 * never opens.
 */
#include "core/tray_click.h"

namespace lumora::fw {

bool opens_tray_menu(const TrayEvent& event, const TrayConfig& config) {
  // A press alone never opens it.
  if (event.kind != TrayEvent::Kind::Click || event.state != ButtonState::Up) return false;
  const bool opening_button = event.button == MouseButton::Right ||
                              (event.button == MouseButton::Left && config.menu_on_left_click);
  return opening_button && !config.menu.items.empty();
}

}  // namespace lumora::fw
