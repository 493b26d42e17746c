/*
 * Finds the monitor edges an auto-hiding taskbar sits on and trims a work area by a two-pixel
 * strip at those edges; auto_hide_edges produces the bit set that maximized_area reads.
 */
#include "win32/work_area.h"

#include <shellapi.h>

namespace lumora::fw::win32 {

namespace {

// As much as the pointer needs to touch the hidden taskbar's edge, in device pixels.
constexpr LONG kAutoHideStrip = 2;

}  // namespace

unsigned auto_hide_edges(const RECT& monitor) {
  APPBARDATA state{};
  state.cbSize = sizeof state;
  // Auto-hide is a single taskbar state, so when it is off no edge is queried and 0 means no strip
  // anywhere.
  if (!(SHAppBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE)) return 0;
  unsigned edges = 0;
  constexpr UINT kEdges[] = {ABE_LEFT, ABE_TOP, ABE_RIGHT, ABE_BOTTOM};
  for (UINT edge : kEdges) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    bar.uEdge = edge;
    bar.rc = monitor;
    // The monitor's rectangle restricts the query to bars on this monitor; a nonzero reply sets
    // bit 1 << edge.
    if (SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar)) edges |= 1u << edge;
  }
  return edges;
}

RECT maximized_area(const RECT& monitor, const RECT& work, unsigned edges) {
  RECT area = work;
  auto at = [edges](UINT edge) { return (edges & (1u << edge)) != 0; };
  // An edge is trimmed only where the work area reaches the monitor's edge. For example, a bottom
  // bar on a monitor spanning 0..1080 with work bottom 1080 gives 1078.
  if (at(ABE_LEFT) && area.left <= monitor.left) area.left = monitor.left + kAutoHideStrip;
  if (at(ABE_TOP) && area.top <= monitor.top) area.top = monitor.top + kAutoHideStrip;
  if (at(ABE_RIGHT) && area.right >= monitor.right) area.right = monitor.right - kAutoHideStrip;
  if (at(ABE_BOTTOM) && area.bottom >= monitor.bottom) area.bottom = monitor.bottom - kAutoHideStrip;
  return area;
}

}  // namespace lumora::fw::win32
