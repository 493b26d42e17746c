#include "commands/window_commands.h"

// Provisional bodies; the window commands replace them.
namespace lumora::commands {
namespace {
CommandResult not_yet(const char* name) { return fw::fail(std::string("命令 ") + name + " 暂不可用"); }
}  // namespace

CommandResult show_window(fw::Window&) { return not_yet("show_window"); }
CommandResult hide_to_tray(fw::Window&) { return not_yet("hide_to_tray"); }
CommandResult close_window(fw::Window&) { return not_yet("close_window"); }
CommandResult minimize_window(fw::Window&) { return not_yet("minimize_window"); }
CommandResult is_window_maximized(fw::Window&) { return not_yet("is_window_maximized"); }
CommandResult toggle_maximize_window(fw::Window&) { return not_yet("toggle_maximize_window"); }

}  // namespace lumora::commands
