/*
 * Tests the tray code against the fakes: create_tray stores a TrayConfig on the FakeApp with an
 * icon, a menu and three callbacks, and each callback leads to a handler tested on its own here:
 * handle_tray_menu for menu ids, handle_tray_click for icon events and handle_tray_shown for a
 * tray taking or losing the icon. Each test compares the app's journal, the ordered list of
 * effects the fakes record, so both which calls run and their order are checked. World starts the
 * main window hidden and minimized, and the fakes' failing lists make chosen steps fail.
 */
#include "lib/tray.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lumora/framework/png.h"
#include "support/fakes.h"

namespace lumora::lib {
namespace {

using fw::ButtonState;
using fw::MouseButton;
using fw::TrayEvent;
using test::FakeApp;
using test::FakeTrayIcon;
using test::FakeWindow;
using test::Journal;

// Two RGBA pixels in eight bytes, small enough that the tray's copy can be compared whole.
fw::Image small_icon() { return fw::Image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// An app whose main window is hidden and minimized, so every step of bringing it back
// has something to do.
struct World {
  FakeApp app;
  // The same window the app holds, so a test can set its flags before a handler runs and read them
  // afterwards.
  std::shared_ptr<FakeWindow> main;
  World() {
    app.icon = small_icon();
    main = app.add_window("main");
    main->visible = false;
    main->minimized = true;
  }
};

// Carries "main-tray", the id create_tray gives its icon, so the cases differ only in button and
// state.
TrayEvent click(MouseButton button, ButtonState state) {
  TrayEvent e;
  e.kind = TrayEvent::Kind::Click;
  e.button = button;
  e.state = state;
  e.tray_id = "main-tray";
  return e;
}

// The one event the click handler acts on; TrayClick.EveryOtherEventIsIgnored checks the rest.
TrayEvent left_release() { return click(MouseButton::Left, ButtonState::Up); }

// --- create_tray ---------------------------------------------------------------------

TEST(CreateTray, BuildsTheIconWithItsMenu) {
  World w;
  ASSERT_TRUE(create_tray(w.app).ok());
  ASSERT_TRUE(w.app.tray.has_value());
  const fw::TrayConfig& tray = *w.app.tray;

  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_EQ(tray.tooltip, "lumora v0.4.7 - B站视频带时间戳笔记");
  // Left clicks do not open the menu; they go to handle_tray_click, which toggles the window.
  EXPECT_FALSE(tray.menu_on_left_click);
  // With no tray size set, the icon is the app's own icon, copied pixel for pixel.
  EXPECT_EQ(tray.icon.width, 2u);
  EXPECT_EQ(tray.icon.height, 1u);
  EXPECT_EQ(tray.icon.rgba, small_icon().rgba);

  using Kind = fw::MenuItem::Kind;
  struct Row {
    Kind kind;
    std::string id, text;
  };
  const std::vector<Row> expected = {
      {Kind::Normal, "show", "显示主窗口"},
      {Kind::Normal, "hide", "最小化到托盘"},
      {Kind::Separator, "", ""},
      {Kind::Normal, "grab", "从剪贴板抓取"},
      {Kind::Normal, "folder", "打开笔记输出目录"},
      {Kind::Separator, "", ""},
      {Kind::Normal, "about", "关于 lumora v0.4.7"},
      {Kind::Normal, "quit", "退出 lumora"},
  };
  ASSERT_EQ(tray.menu.items.size(), expected.size());
  // Separators are checked only for their kind; their id and text are not compared.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    const auto& item = tray.menu.items[i];
    EXPECT_EQ(item.kind, expected[i].kind);
    if (expected[i].kind == Kind::Normal) {
      EXPECT_EQ(item.id, expected[i].id);
      EXPECT_EQ(item.text, expected[i].text);
      EXPECT_TRUE(item.enabled);
      EXPECT_FALSE(item.accelerator.has_value());
    }
  }
  // Building the items, the menu and the icon leaves no entry; only build_tray is recorded, once,
  // with the tray's id.
  EXPECT_EQ(*w.app.journal, (Journal{"build_tray main-tray"}));
}

TEST(CreateTray, TheIconIsTheImageMadeForTheTraysOwnSize) {
  // A tray that draws at one size (16 px at 100 %, 24 at 150 %, 32 at 200 %) gets the
  // embedded image of that size, pixel for pixel, not the 32 px window icon scaled down;
  // a size with no image of its own comes from the next larger one.
  for (int size : {16, 24, 32, 48, 20}) {
    // A fresh World for each size, so no icon from an earlier size can carry over.
    World w;
    w.app.tray_size = size;
    ASSERT_TRUE(create_tray(w.app).ok()) << size;
    const fw::Image& icon = w.app.tray->icon;
    EXPECT_EQ(icon.width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(icon.height, static_cast<std::uint32_t>(size));
    // load_default_window_icon is the reference for every size; the inner loop adds a
    // byte-for-byte check against the decoded PNG only when an embedded image has exactly that
    // size, so a size with none, such as 20, gets only the first check.
    auto expected = load_default_window_icon(size);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(icon.rgba, expected->rgba) << size;
    for (const auto& embedded : embedded_window_icons()) {
      if (embedded.size != size) continue;
      auto decoded = fw::decode_png(embedded.png, embedded.png_size);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(icon.rgba, decoded->rgba) << "the " << size << " px image itself";
    }
  }
}

TEST(CreateTray, HandlersAreTheMenuAndClickHandlers) {
  World w;
  ASSERT_TRUE(create_tray(w.app).ok());
  const fw::TrayConfig& tray = *w.app.tray;
  ASSERT_TRUE(tray.on_menu_event);
  ASSERT_TRUE(tray.on_tray_event);

  w.app.journal->clear();
  // folder needs the window to exist but does not show it; it only emits its event with a null
  // payload.
  tray.on_menu_event(w.app, fw::MenuEvent{"folder"});
  EXPECT_EQ(*w.app.journal, (Journal{"get_window main", "emit tray-open-folder null"}));

  w.app.journal->clear();
  FakeTrayIcon icon(w.app);
  // A left release on the hidden World window takes the restore path: the visibility query, then
  // show, unminimize and focus.
  tray.on_tray_event(icon, left_release());
  EXPECT_EQ(*w.app.journal,
            (Journal{"get_window main", "main.is_visible", "main.show", "main.unminimize", "main.set_focus"}));
}

TEST(CreateTray, FailsWithTheFirstFailingStepsError) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
    bool has_icon;
    std::string error;
  };
  // The steps run in a fixed order: menu items and separators, then the menu, then the default
  // icon, then build_tray; the first one to fail ends create_tray with its error and no
  // TrayConfig.
  const std::vector<Case> cases = {
      {"menu item", {"menu_item"}, true, "menu item failed"},
      {"separator", {"separator"}, true, "separator failed"},
      {"menu", {"menu"}, true, "menu failed"},
      {"no default icon", {}, false, "No default window icon found"},
      // The items and the menu come before the icon.
      {"menu before icon", {"menu"}, false, "menu failed"},
      {"tray", {"tray"}, true, "tray failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.app.failing = c.failing;
    // With no app icon, loading the default icon fails with "No default window icon found".
    if (!c.has_icon) w.app.icon.reset();

    auto r = create_tray(w.app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_FALSE(w.app.tray.has_value());
    // Only a failure of the tray itself comes after the attempt to build it.
    const bool tried = c.error == "tray failed";
    EXPECT_EQ(*w.app.journal, tried ? Journal{"build_tray main-tray"} : Journal{});
  }
}

// --- handle_tray_menu ----------------------------------------------------------------

TEST(TrayMenu, EachItemRunsItsSequence) {
  struct Case {
    std::string id;
    Journal effects;
  };
  // show, grab and about share the restore sequence, and grab and about emit their event only
  // after focus; quit exits with 0 without looking up the window.
  const std::vector<Case> cases = {
      {"show", {"get_window main", "main.show", "main.unminimize", "main.set_focus"}},
      {"hide", {"get_window main", "main.hide"}},
      {"grab", {"get_window main", "main.show", "main.unminimize", "main.set_focus", "emit tray-quick-grab null"}},
      {"folder", {"get_window main", "emit tray-open-folder null"}},
      {"about", {"get_window main", "main.show", "main.unminimize", "main.set_focus", "emit tray-open-about null"}},
      {"quit", {"exit 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    World w;
    handle_tray_menu(w.app, fw::MenuEvent{c.id});
    EXPECT_EQ(*w.app.journal, c.effects);
  }
}

TEST(TrayMenu, ShowBringsTheWindowBackAndHideHidesIt) {
  World w;
  handle_tray_menu(w.app, fw::MenuEvent{"show"});
  EXPECT_TRUE(w.main->visible);
  EXPECT_FALSE(w.main->minimized);
  handle_tray_menu(w.app, fw::MenuEvent{"hide"});
  EXPECT_FALSE(w.main->visible);
}

TEST(TrayMenu, EveryErrorIsDroppedAndTheNextStepStillRuns) {
  struct Case {
    std::string id;
    Journal effects;
  };
  const std::vector<Case> cases = {
      {"show", {"get_window main", "main.show", "main.unminimize", "main.set_focus"}},
      {"hide", {"get_window main", "main.hide"}},
      {"grab", {"get_window main", "main.show", "main.unminimize", "main.set_focus", "emit tray-quick-grab null"}},
      {"folder", {"get_window main", "emit tray-open-folder null"}},
      {"about", {"get_window main", "main.show", "main.unminimize", "main.set_focus", "emit tray-open-about null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    World w;
    // Every window step and every emit fails, yet each sequence is the same as when they succeed:
    // each error is dropped and the next step still runs.
    w.main->failing = {"show", "unminimize", "set_focus", "hide"};
    w.app.emit_fails = true;
    handle_tray_menu(w.app, fw::MenuEvent{c.id});
    EXPECT_EQ(*w.app.journal, c.effects);
  }
}

TEST(TrayMenu, WithoutWindowMainOnlyQuitDoesAnything) {
  // The lookup of main still happens and finds nothing, so no window step or event follows.
  for (std::string id : {"show", "hide", "grab", "folder", "about"}) {
    SCOPED_TRACE(id);
    FakeApp app;
    auto other = app.add_window("other");
    handle_tray_menu(app, fw::MenuEvent{id});
    // No window is touched and no event is sent.
    EXPECT_EQ(*app.journal, (Journal{"get_window main"}));
  }
  // quit needs no window, so even an app with no windows exits with 0.
  FakeApp app;
  handle_tray_menu(app, fw::MenuEvent{"quit"});
  EXPECT_EQ(*app.journal, (Journal{"exit 0"}));
  EXPECT_EQ(app.exit_code, 0);
}

TEST(TrayMenu, UnknownIdsAreIgnored) {
  // Compared exactly: case, blanks and the separators' empty id do not match.
  for (std::string id : {"", "Show", "QUIT", " show", "show ", "exit", "tray-quick-grab"}) {
    SCOPED_TRACE("\"" + id + "\"");
    World w;
    handle_tray_menu(w.app, fw::MenuEvent{id});
    EXPECT_EQ(*w.app.journal, Journal{});
    // An unknown id sets no exit code, so none of them is taken for quit.
    EXPECT_FALSE(w.app.exit_code.has_value());
  }
}

// --- handle_tray_click ---------------------------------------------------------------

TEST(TrayClick, LeftReleaseTogglesTheWindow) {
  struct Case {
    const char* name;
    bool visible, minimized;
    std::vector<std::string> failing;
    Journal effects;
  };
  // The restore path begins with the visibility query that chose it, unlike the menu's show.
  const Journal bring_back = {"get_window main", "main.is_visible", "main.show", "main.unminimize",
                              "main.set_focus"};
  // A minimized window still reports visible, so it is hidden rather than restored; a failing
  // visibility query counts as hidden, so a visible window gets the restore steps; failures in
  // hide or in the restore steps change nothing in the sequence.
  const std::vector<Case> cases = {
      {"visible", true, false, {}, {"get_window main", "main.is_visible", "main.hide"}},
      {"minimized counts as visible", true, true, {}, {"get_window main", "main.is_visible", "main.hide"}},
      {"hidden", false, false, {}, bring_back},
      {"hidden and minimized", false, true, {}, bring_back},
      {"query fails on a visible window", true, false, {"is_visible"}, bring_back},
      {"hide fails", true, false, {"hide"}, {"get_window main", "main.is_visible", "main.hide"}},
      {"every step of showing fails", false, true, {"show", "unminimize", "set_focus"}, bring_back},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.main->visible = c.visible;
    w.main->minimized = c.minimized;
    w.main->failing = c.failing;
    FakeTrayIcon icon(w.app);
    handle_tray_click(icon, left_release());
    EXPECT_EQ(*w.app.journal, c.effects);
  }
}

TEST(TrayClick, SuccessiveClicksAlternate) {
  // A minimized window is hidden first, then comes back restored and focused.
  World w;
  w.main->visible = true;
  w.main->minimized = true;
  FakeTrayIcon icon(w.app);

  // Visible though minimized, so the first click hides it; the second finds it hidden and shows,
  // unminimizes and focuses it; the third hides it again.
  handle_tray_click(icon, left_release());
  EXPECT_FALSE(w.main->visible);
  handle_tray_click(icon, left_release());
  EXPECT_TRUE(w.main->visible);
  EXPECT_FALSE(w.main->minimized);
  handle_tray_click(icon, left_release());
  EXPECT_FALSE(w.main->visible);
}

TEST(TrayClick, EveryOtherEventIsIgnored) {
  // Keeps every field of a left release and changes only the kind, so each case differs from the
  // acted-on event in that one field.
  auto of_kind = [](TrayEvent::Kind kind) {
    TrayEvent e = left_release();
    e.kind = kind;
    return e;
  };
  struct Case {
    const char* name;
    TrayEvent event;
  };
  const std::vector<Case> cases = {
      {"left press", click(MouseButton::Left, ButtonState::Down)},
      {"right press", click(MouseButton::Right, ButtonState::Down)},
      {"right release", click(MouseButton::Right, ButtonState::Up)},
      {"middle press", click(MouseButton::Middle, ButtonState::Down)},
      {"middle release", click(MouseButton::Middle, ButtonState::Up)},
      {"left double click", of_kind(TrayEvent::Kind::DoubleClick)},
      {"enter", of_kind(TrayEvent::Kind::Enter)},
      {"move", of_kind(TrayEvent::Kind::Move)},
      {"leave", of_kind(TrayEvent::Kind::Leave)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    FakeTrayIcon icon(w.app);
    handle_tray_click(icon, c.event);
    EXPECT_EQ(*w.app.journal, Journal{});
  }
}

TEST(TrayClick, WithoutWindowMainNothingHappens) {
  FakeApp app;
  auto other = app.add_window("other");
  // other is hidden, so a restore would have something to change; the journal shows only the
  // lookup of main.
  other->visible = false;
  FakeTrayIcon icon(app);
  handle_tray_click(icon, left_release());
  EXPECT_EQ(*app.journal, (Journal{"get_window main"}));
}

// --- handle_tray_shown ---------------------------------------------------------------

TEST(TrayShown, ALostTrayBringsAHiddenWindowBackMinimized) {
  struct Case {
    const char* name;
    bool shown, visible;
    std::vector<std::string> failing;
    Journal effects;
  };
  // A lost tray restores with show then minimize, and with no set_focus.
  const Journal back = {"get_window main", "main.is_visible", "main.show", "main.minimize"};
  // shown true means a tray holds the icon, so not even the window is looked up; a failing query
  // counts as hidden, and a failing show does not stop the minimize.
  const std::vector<Case> cases = {
      {"lost while hidden", false, false, {}, back},
      {"lost while shown: left as it is", false, true, {}, {"get_window main", "main.is_visible"}},
      {"lost, the query fails", false, true, {"is_visible"}, back},
      {"lost, the show fails: still minimized", false, false, {"show"}, back},
      {"a tray took the icon", true, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.main->visible = c.visible;
    // Starting unminimized makes the minimize step visible in the window's state.
    w.main->minimized = false;
    w.main->failing = c.failing;
    handle_tray_shown(w.app, c.shown);
    EXPECT_EQ(*w.app.journal, c.effects);
  }
}

TEST(TrayShown, CreateTrayHandsItToTheFramework) {
  World w;
  ASSERT_TRUE(create_tray(w.app).ok());
  ASSERT_TRUE(w.app.tray->on_shown_changed);
  w.app.journal->clear();
  // The stored callback acts like handle_tray_shown with false: the hidden World window comes back
  // visible and minimized.
  w.app.tray->on_shown_changed(w.app, false);
  EXPECT_TRUE(w.main->visible);
  EXPECT_TRUE(w.main->minimized);
}

TEST(TrayShown, WithoutWindowMainNothingHappens) {
  FakeApp app;
  handle_tray_shown(app, false);
  EXPECT_EQ(*app.journal, (Journal{"get_window main"}));
}

}  // namespace
}  // namespace lumora::lib
