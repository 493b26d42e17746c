#pragma once
// The window commands: each acts on the calling page's window and stops at the first
// failing operation, answering its error text alone.
#include "commands/command_result.h"
#include "lumora/framework/window.h"

namespace lumora::commands {

CommandResult show_window(fw::Window& window);
// Both hide the window while a tray shows the icon; without one nothing could bring a hidden
// window back, so they minimize it instead, where the taskbar still reaches it.
CommandResult hide_to_tray(fw::Window& window, bool tray_shown);
CommandResult close_window(fw::Window& window, bool tray_shown);
CommandResult minimize_window(fw::Window& window);
CommandResult is_window_maximized(fw::Window& window);
CommandResult toggle_maximize_window(fw::Window& window);

}  // namespace lumora::commands
