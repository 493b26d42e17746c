#pragma once
// Which click on the tray icon opens its menu, on every tray.
#include "lumora/framework/tray.h"

namespace lumora::fw {

// Whether the event opens the tray's menu: the release of a right click, or of a left click
// when the tray asks for that, and only when the menu has items.
bool opens_tray_menu(const TrayEvent& event, const TrayConfig& config);

}  // namespace lumora::fw
