#include "lib/close.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/fakes.h"

namespace lumora::lib {
namespace {

using fw::WindowEventKind;
using test::FakeWindow;
using test::Journal;

struct Close {
  fw::CloseRequest request;
  fw::WindowEvent event{WindowEventKind::CloseRequested, &request};
};

TEST(MainWindowClose, ACloseRequestIsRefusedAndTheWindowHidden) {
  auto journal = std::make_shared<Journal>();
  FakeWindow window("main", journal);

  Close first;
  handle_main_window_close(window, first.event);
  EXPECT_TRUE(first.request.prevented());
  EXPECT_FALSE(window.visible);

  // A hidden window is refused its close again and just stays hidden.
  Close second;
  handle_main_window_close(window, second.event);
  EXPECT_TRUE(second.request.prevented());
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(*journal, (Journal{"main.hide", "main.hide"}));
}

TEST(MainWindowClose, AFailedHideLeavesTheCloseRefused) {
  auto journal = std::make_shared<Journal>();
  FakeWindow window("main", journal);
  window.failing = {"hide"};

  Close close;
  handle_main_window_close(window, close.event);
  EXPECT_TRUE(close.request.prevented());
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(*journal, (Journal{"main.hide"}));
}

TEST(MainWindowClose, OtherEventsArePassedOver) {
  for (auto kind : {WindowEventKind::Destroyed, WindowEventKind::Resized, WindowEventKind::Moved,
                    WindowEventKind::Focused, WindowEventKind::ScaleFactorChanged, WindowEventKind::ThemeChanged,
                    WindowEventKind::DragEnter, WindowEventKind::DragOver, WindowEventKind::DragDrop,
                    WindowEventKind::DragLeave}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto journal = std::make_shared<Journal>();
    FakeWindow window("main", journal);
    // Even with a refusal at hand, only a close request uses it.
    fw::CloseRequest request;
    handle_main_window_close(window, fw::WindowEvent{kind, &request});
    EXPECT_FALSE(request.prevented());
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(*journal, Journal{});
  }
}

}  // namespace
}  // namespace lumora::lib
