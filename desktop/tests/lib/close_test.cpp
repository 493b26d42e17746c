#include "lib/close.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/fakes.h"

namespace lumora::lib {
namespace {

using fw::WindowEventKind;
using test::FakeApp;
using test::Journal;

struct Close {
  fw::CloseRequest request;
  fw::WindowEvent event{WindowEventKind::CloseRequested, &request};
};

TEST(MainWindowClose, ACloseRequestIsRefusedAndTheWindowHidden) {
  FakeApp app;
  auto window = app.add_window("main");

  Close first;
  handle_main_window_close(app, *window, first.event);
  EXPECT_TRUE(first.request.prevented());
  EXPECT_FALSE(window->visible);

  // A hidden window is refused its close again and just stays hidden.
  Close second;
  handle_main_window_close(app, *window, second.event);
  EXPECT_TRUE(second.request.prevented());
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(*app.journal, (Journal{"main.hide", "main.hide"}));
  EXPECT_FALSE(app.exit_code);
}

TEST(MainWindowClose, AFailedHideLeavesTheCloseRefused) {
  FakeApp app;
  auto window = app.add_window("main");
  window->failing = {"hide"};

  Close close;
  handle_main_window_close(app, *window, close.event);
  EXPECT_TRUE(close.request.prevented());
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(*app.journal, (Journal{"main.hide"}));
}

// Without a tray icon a hidden window could never come back and nothing could quit: the
// close ends the program the way the tray's quit does, and the window is left alone.
TEST(MainWindowClose, WithoutATrayIconACloseQuitsWithZero) {
  FakeApp app;
  app.shows_tray = false;
  auto window = app.add_window("main");

  Close close;
  handle_main_window_close(app, *window, close.event);
  EXPECT_TRUE(close.request.prevented());
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_EQ(*app.journal, (Journal{"exit 0"}));
}

TEST(MainWindowClose, OtherEventsArePassedOver) {
  for (bool tray : {true, false}) {
    for (auto kind : {WindowEventKind::Destroyed, WindowEventKind::Resized, WindowEventKind::Moved,
                      WindowEventKind::Focused, WindowEventKind::ScaleFactorChanged, WindowEventKind::ThemeChanged,
                      WindowEventKind::DragEnter, WindowEventKind::DragOver, WindowEventKind::DragDrop,
                      WindowEventKind::DragLeave}) {
      SCOPED_TRACE(static_cast<int>(kind));
      FakeApp app;
      app.shows_tray = tray;
      auto window = app.add_window("main");
      // Even with a refusal at hand, only a close request uses it.
      fw::CloseRequest request;
      handle_main_window_close(app, *window, fw::WindowEvent{kind, &request});
      EXPECT_FALSE(request.prevented());
      EXPECT_TRUE(window->visible);
      EXPECT_EQ(*app.journal, Journal{});
    }
  }
}

}  // namespace
}  // namespace lumora::lib
