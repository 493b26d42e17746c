// Where a maximized frameless window goes: the work area, short of an auto-hiding taskbar.
#include "win32/work_area.h"

#include <gtest/gtest.h>
#include <shellapi.h>

namespace lumora::fw::win32 {
namespace {

struct Area {
  LONG left, top, right, bottom;
  bool operator==(const Area&) const = default;
};
Area of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
void PrintTo(const Area& a, std::ostream* os) { *os << a.left << "," << a.top << "," << a.right << "," << a.bottom; }

constexpr unsigned bit(UINT edge) { return 1u << edge; }

TEST(MaximizedArea, LeavesTheEdgeOfEachAutoHidingTaskbar) {
  const RECT monitor{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    RECT work;
    unsigned edges;
    Area want;
  } cases[] = {
      {"no auto-hiding taskbar: the work area", {0, 0, 1920, 1040}, 0, {0, 0, 1920, 1040}},
      {"auto-hiding at the bottom", {0, 0, 1920, 1080}, bit(ABE_BOTTOM), {0, 0, 1920, 1078}},
      {"auto-hiding at the top", {0, 0, 1920, 1080}, bit(ABE_TOP), {0, 2, 1920, 1080}},
      {"auto-hiding at the left", {0, 0, 1920, 1080}, bit(ABE_LEFT), {2, 0, 1920, 1080}},
      {"auto-hiding at the right", {0, 0, 1920, 1080}, bit(ABE_RIGHT), {0, 0, 1918, 1080}},
      {"two auto-hiding bars", {0, 0, 1920, 1080}, bit(ABE_LEFT) | bit(ABE_BOTTOM), {2, 0, 1920, 1078}},
      // A docked bar already keeps that edge out of the work area: nothing more to leave.
      {"a docked bar at the edge", {0, 0, 1920, 1040}, bit(ABE_BOTTOM), {0, 0, 1920, 1040}},
  };
  for (const auto& c : cases) EXPECT_EQ(of(maximized_area(monitor, c.work, c.edges)), c.want) << c.name;
}

TEST(MaximizedArea, WorksOnAMonitorAwayFromTheOrigin) {
  // A second monitor left of and above the primary one: negative coordinates.
  const RECT monitor{-2560, -300, 0, 1140};
  EXPECT_EQ(of(maximized_area(monitor, monitor, bit(ABE_RIGHT) | bit(ABE_TOP))), (Area{-2560, -298, -2, 1140}));
}

}  // namespace
}  // namespace lumora::fw::win32
