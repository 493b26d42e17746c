#pragma once
// The open list of a page's choice (a `select`). WebKitGTK draws it as a GTK menu in the
// desktop's theme, whatever the page looks like; the backend draws it itself instead, in the
// colours and font of the choice that opened it, with the desktop's look when the page does
// not answer.
#include <webkit2/webkit2.h>

namespace lumora::fw::gtk {

// From now on the view's choices open their lists through the backend. Main thread only.
void draw_choice_lists(WebKitWebView* view);

}  // namespace lumora::fw::gtk
