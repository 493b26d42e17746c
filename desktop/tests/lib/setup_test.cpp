#include "lib/setup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/log_capture.h"

namespace lumora::lib {
namespace {

using test::FakeApp;
using test::FakeWindow;
using test::Journal;
using test::LogCapture;

fw::Image small_icon() { return fw::Image{1, 1, {9, 9, 9, 255}}; }

// Sends a close request through whatever handler the window has.
bool close_through_handler(FakeWindow& window) {
  fw::CloseRequest request;
  window.handler(fw::WindowEvent{fw::WindowEventKind::CloseRequested, &request});
  return request.prevented();
}

TEST(SetupApp, BuildsTheTrayThenInstallsTheCloseHandlerOnMain) {
  LogCapture log("lumora_lib");
  FakeApp app;
  app.icon = small_icon();
  auto main = app.add_window("main");
  auto other = app.add_window("other");

  ASSERT_TRUE(setup_app(app).ok());

  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->id, "main-tray");
  EXPECT_EQ(*app.journal, (Journal{"build_tray main-tray", "get_window main", "main.on_window_event"}));
  EXPECT_FALSE(other->handler);
  EXPECT_TRUE(log.records().empty());

  ASSERT_TRUE(main->handler);
  app.journal->clear();
  EXPECT_TRUE(close_through_handler(*main));
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(*app.journal, (Journal{"main.hide"}));
  main->handler = nullptr;  // the handler holds the window; let both go
}

TEST(SetupApp, TheHandlerOwnsItsWindowHandle) {
  FakeApp app;
  app.icon = small_icon();
  std::weak_ptr<FakeWindow> weak = app.add_window("main");
  ASSERT_TRUE(setup_app(app).ok());

  // Take the handler away from the window, and let the application and the test drop
  // their handles: the handler's own keeps the window alive and usable.
  auto handler = std::move(weak.lock()->handler);
  app.windows.clear();
  ASSERT_FALSE(weak.expired());
  fw::CloseRequest request;
  handler(fw::WindowEvent{fw::WindowEventKind::CloseRequested, &request});
  EXPECT_TRUE(request.prevented());
  EXPECT_EQ(app.journal->back(), "main.hide");

  // Releasing the handler releases the handle with it.
  handler = nullptr;
  EXPECT_TRUE(weak.expired());
}

TEST(SetupApp, ATrayFailureIsRecordedAndSetupGoesOn) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
    bool has_icon;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"tray", {"tray"}, true, "初始化系统托盘失败: tray failed"},
      {"menu", {"menu"}, true, "初始化系统托盘失败: menu failed"},
      {"no default icon", {}, false, "初始化系统托盘失败: No default window icon found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("lumora_lib");
    FakeApp app;
    if (c.has_icon) app.icon = small_icon();
    app.failing = c.failing;
    app.shows_tray = false;  // no icon was built, so none shows
    auto main = app.add_window("main");

    ASSERT_TRUE(setup_app(app).ok());

    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_EQ(records[0].target, "lumora_lib");
    EXPECT_EQ(records[0].text, c.record);
    // The close handler is installed all the same; with no icon shown a close quits.
    ASSERT_TRUE(main->handler);
    EXPECT_TRUE(close_through_handler(*main));
    EXPECT_EQ(app.exit_code, 0);
    main->handler = nullptr;
  }
}

TEST(SetupApp, WithoutWindowMainOnlyTheTrayIsBuilt) {
  LogCapture log("lumora_lib");
  FakeApp app;
  app.icon = small_icon();
  auto other = app.add_window("other");

  ASSERT_TRUE(setup_app(app).ok());
  EXPECT_TRUE(app.tray.has_value());
  EXPECT_FALSE(other->handler);
  EXPECT_EQ(*app.journal, (Journal{"build_tray main-tray", "get_window main"}));
  EXPECT_TRUE(log.records().empty());
}

TEST(SetupApp, ReportsSuccessWithNeitherTrayNorWindow) {
  LogCapture log("lumora_lib");
  FakeApp app;
  EXPECT_TRUE(setup_app(app).ok());
  EXPECT_EQ(log.texts(spdlog::level::err), (std::vector<std::string>{"初始化系统托盘失败: No default window icon found"}));
}

}  // namespace
}  // namespace lumora::lib
