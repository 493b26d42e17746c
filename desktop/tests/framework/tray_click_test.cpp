// Which click on the tray icon opens its menu; every tray (XEmbed, StatusNotifierItem, the
// Windows notification area) asks this one rule.
#include "core/tray_click.h"

#include <gtest/gtest.h>

namespace lumora::fw {
namespace {

// A menu opens only on Kind::Click with the button Up and at least one menu item. The button must
// be Right, or Left when menu_on_left_click is set; Middle never opens it. Double clicks, moves,
// enter and leave never open it.
TEST(TrayMenuClick, OnlyTheReleaseOfAnOpeningButtonOpensAMenuThatHasItems) {
  using Kind = TrayEvent::Kind;
  struct Case {
    Kind kind;
    MouseButton button;
    ButtonState state;
    bool menu_on_left_click;
    bool has_items;
    bool opens;
  } const cases[] = {
      {Kind::Click, MouseButton::Right, ButtonState::Up, false, true, true},
      {Kind::Click, MouseButton::Right, ButtonState::Up, true, true, true},
      {Kind::Click, MouseButton::Right, ButtonState::Down, true, true, false},
      {Kind::Click, MouseButton::Left, ButtonState::Up, true, true, true},
      {Kind::Click, MouseButton::Left, ButtonState::Up, false, true, false},
      {Kind::Click, MouseButton::Left, ButtonState::Down, true, true, false},
      {Kind::Click, MouseButton::Middle, ButtonState::Up, true, true, false},
      {Kind::Click, MouseButton::Right, ButtonState::Up, true, false, false},
      {Kind::Click, MouseButton::Left, ButtonState::Up, true, false, false},
      {Kind::DoubleClick, MouseButton::Right, ButtonState::Up, true, true, false},
      {Kind::DoubleClick, MouseButton::Left, ButtonState::Up, true, true, false},
      {Kind::Move, MouseButton::Left, ButtonState::Up, true, true, false},
      {Kind::Enter, MouseButton::Right, ButtonState::Up, true, true, false},
      {Kind::Leave, MouseButton::Right, ButtonState::Up, true, true, false},
  };
  for (const Case& c : cases) {
    TrayEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    TrayConfig config;
    config.menu_on_left_click = c.menu_on_left_click;
    // One default MenuItem is enough to count as having items; otherwise menu.items stays empty.
    if (c.has_items) config.menu.items.push_back(MenuItem{});
    // The enums are cast to int because gtest has no printer for them, so a failure names the case
    // by number.
    EXPECT_EQ(opens_tray_menu(event, config), c.opens)
        << "kind " << static_cast<int>(c.kind) << ", button " << static_cast<int>(c.button) << ", state "
        << static_cast<int>(c.state) << ", left opens " << c.menu_on_left_click << ", items " << c.has_items;
  }
}

}  // namespace
}  // namespace lumora::fw
