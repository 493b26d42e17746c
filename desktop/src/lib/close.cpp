#include "lib/close.h"

namespace lumora::lib {

void handle_main_window_close(fw::App& app, fw::Window& window, const fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested) return;
  // Refused first and whatever the hide does: a window that fails to hide stays open
  // rather than being destroyed.
  if (event.close) event.close->prevent_close();
  if (!app.tray_shown()) {
    app.exit(0);
    return;
  }
  (void)window.hide();
}

}  // namespace lumora::lib
