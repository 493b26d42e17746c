#pragma once
// The window commands: each acts on the calling page's window and stops at the first
// failing operation, answering its error text alone.
#include "commands/command_result.h"
#include "lumora/framework/window.h"

namespace lumora::commands {

CommandResult show_window(fw::Window& window);
CommandResult hide_to_tray(fw::Window& window);
CommandResult close_window(fw::Window& window);
CommandResult minimize_window(fw::Window& window);
CommandResult is_window_maximized(fw::Window& window);
CommandResult toggle_maximize_window(fw::Window& window);

}  // namespace lumora::commands
