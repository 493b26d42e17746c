// The catalogue of the framework's built-in page commands.
#include "lumora/framework/permissions.h"

namespace lumora::fw {

const std::vector<BuiltinCommand>& builtin_catalogue() {
  static const std::vector<BuiltinCommand> catalogue = {
      // event: all of it is in the default set
      {"event", "listen", true},
      {"event", "unlisten", true},
      {"event", "emit", true},
      {"event", "emit_to", true},
      // app: the reading queries are default
      {"app", "name", true},
      {"app", "version", true},
      {"app", "identifier", true},
      {"app", "framework_version", true},
      {"app", "exit", false},
      {"app", "hide", false},
      {"app", "show", false},
      // window: queries and the drag region's maximize toggle are default; moves and setters are not
      {"window", "is_maximized", true},
      {"window", "is_minimized", true},
      {"window", "is_visible", true},
      {"window", "is_focused", true},
      {"window", "is_decorated", true},
      {"window", "is_resizable", true},
      {"window", "is_fullscreen", true},
      {"window", "inner_size", true},
      {"window", "outer_size", true},
      {"window", "inner_position", true},
      {"window", "outer_position", true},
      {"window", "scale_factor", true},
      {"window", "title", true},
      {"window", "theme", true},
      {"window", "internal_toggle_maximize", true},
      {"window", "start_dragging", false},
      {"window", "minimize", false},
      {"window", "maximize", false},
      {"window", "unmaximize", false},
      {"window", "close", false},
      {"window", "hide", false},
      {"window", "show", false},
      {"window", "set_title", false},
      {"window", "set_size", false},
      {"window", "set_decorations", false},
  };
  return catalogue;
}

}  // namespace lumora::fw
