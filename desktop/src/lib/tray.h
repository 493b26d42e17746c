#pragma once
// The tray icon with its menu, and the two handlers the framework calls for it. All of it
// runs on the event-loop thread.
#include "lumora/framework/app.h"
#include "lumora/framework/result.h"
#include "lumora/framework/tray.h"

namespace lumora::lib {

// Builds the menu and the tray icon and registers them with the application, which keeps
// them until it ends. Fails with the first failing step's error, or, when no tray shows the
// icon yet, with what the framework found, after telling the user on standard error.
fw::Result<> create_tray(fw::App& app);

// A click on a menu item: acts on window "main", tells the page, or quits.
void handle_tray_menu(fw::App& app, const fw::MenuEvent& event);

// A mouse event on the icon: the release of the left button toggles window "main".
void handle_tray_click(fw::TrayIcon& tray, const fw::TrayEvent& event);

// A tray stopped (or started) showing the icon. A window "main" hidden at that moment has no
// way back but the tray, so it comes back, minimized where the desktop has that state.
void handle_tray_shown(fw::App& app, bool shown);

}  // namespace lumora::lib
