#pragma once
// Closing window "main" from the system (the taskbar's close, the window manager) hides it
// instead: the program lives on in the tray, and only the tray's quit ends it.
#include "lumora/framework/window.h"

namespace lumora::lib {

// The window-event handler of "main", called for every event of the window with the
// handle the handler owns. Refuses each close request and hides the window; every other
// event is passed over.
void handle_main_window_close(fw::Window& window, const fw::WindowEvent& event);

}  // namespace lumora::lib
