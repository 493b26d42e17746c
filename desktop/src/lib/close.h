#pragma once
// Closing window "main" from the system (the taskbar's close, the window manager) hides it
// instead: the program lives on in the tray, and only the tray's quit ends it. While no tray
// shows the icon there is no way back to a hidden window and no quit, so a close then ends
// the program as the tray's quit does.
#include "lumora/framework/app.h"
#include "lumora/framework/window.h"

namespace lumora::lib {

// The window-event handler of "main", called for every event of the window with the
// handle the handler owns. Refuses each close request and hides the window, or quits with
// code 0 while no tray shows the icon; every other event is passed over.
void handle_main_window_close(fw::App& app, fw::Window& window, const fw::WindowEvent& event);

}  // namespace lumora::lib
