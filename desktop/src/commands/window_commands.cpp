#include "commands/window_commands.h"

#include <nlohmann/json.hpp>

// Each command runs its window operations in order, each to its end, and the first one that
// fails ends the command with that operation's own error text: the page shows it after a
// prefix of its own, and the window stays as the earlier operations left it.
namespace lumora::commands {

using json = nlohmann::ordered_json;

CommandResult show_window(fw::Window& window) {
  if (auto r = window.show(); !r) return r.error();
  if (auto r = window.unminimize(); !r) return r.error();
  if (auto r = window.set_focus(); !r) return r.error();
  return json(nullptr);
}

CommandResult minimize_window(fw::Window& window) {
  if (auto r = window.minimize(); !r) return r.error();
  return json(nullptr);
}

// The window is only hidden, never closed: the program and its tray icon keep running and
// the tray or show_window brings it back.
CommandResult hide_to_tray(fw::Window& window, bool tray_shown) {
  if (!tray_shown) return minimize_window(window);
  if (auto r = window.hide(); !r) return r.error();
  return json(nullptr);
}

// The page's close button: hides like a close request from the system does.
CommandResult close_window(fw::Window& window, bool tray_shown) { return hide_to_tray(window, tray_shown); }

CommandResult is_window_maximized(fw::Window& window) {
  auto maximized = window.is_maximized();
  if (!maximized) return maximized.error();
  return json(maximized.value());
}

// Decided by the maximized query alone: a minimized window that is not maximized gets
// maximized. Answers the new state.
CommandResult toggle_maximize_window(fw::Window& window) {
  auto maximized = window.is_maximized();
  if (!maximized) return maximized.error();
  if (maximized.value()) {
    if (auto r = window.unmaximize(); !r) return r.error();
    return json(false);
  }
  if (auto r = window.maximize(); !r) return r.error();
  return json(true);
}

}  // namespace lumora::commands
