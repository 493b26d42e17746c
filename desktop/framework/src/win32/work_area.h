#pragma once
// Where a maximized frameless window goes on its monitor.
#include <windows.h>

namespace lumora::fw::win32 {

// The monitor's edges an auto-hiding taskbar sits on, as bits (1 << ABE_LEFT, ABE_TOP,
// ABE_RIGHT, ABE_BOTTOM).
unsigned auto_hide_edges(const RECT& monitor);

// The rectangle a maximized frameless window fills: the monitor's work area, but at each edge
// where an auto-hiding taskbar sits (the work area then reaches the monitor's edge) a thin
// strip is left free. Covering it all would leave the pointer no edge to bring the taskbar up.
RECT maximized_area(const RECT& monitor, const RECT& work, unsigned auto_hide_edges);

}  // namespace lumora::fw::win32
