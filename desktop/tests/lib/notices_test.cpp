// The shell's words for what the framework reports: a tray icon no tray shows, and a data
// folder that cannot be used. The lines are the ones users (and the desktop tests) read on
// standard error, so they are compared whole.
#include "lib/notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/setup.h"
#include "support/fakes.h"
#include "support/log_capture.h"

namespace lumora::lib {
namespace {

using test::FakeApp;
using test::LogCapture;
using Cause = fw::TrayNotShown::Cause;

TEST(Notices, ATrayIconNoTrayShowsIsWordedByItsCauseAndSetupGoesOn) {
  struct Case {
    const char* name;
    fw::TrayNotShown fact;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no tray runs",
       fw::TrayNotShown{Cause::NoTray, "no system tray runs: no StatusNotifierWatcher on the session bus"},
       "lumora: no system tray runs: no StatusNotifierWatcher on the session bus; the window minimizes instead of "
       "hiding until one appears\n"},
      {"the tray refused the icon",
       fw::TrayNotShown{Cause::Refused, "the notification area refused the tray icon"},
       "lumora: the notification area refused the tray icon; the window minimizes instead of hiding until it "
       "shows\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_not_shown_notice(c.fact), c.line);

    // Through the setup hook: the line on standard error, the failure in the log, and the
    // icon kept by the application for when a tray shows it.
    LogCapture log("lumora_lib");
    FakeApp app;
    app.icon = fw::Image{1, 1, {9, 9, 9, 255}};
    app.tray_not_shown = c.fact;
    auto main = app.add_window("main");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(log.texts(spdlog::level::err), (std::vector<std::string>{"初始化系统托盘失败: " + c.fact.text}));
    EXPECT_TRUE(app.tray.has_value());
    EXPECT_TRUE(main->handler);
    main->handler = nullptr;  // the handler holds the window; let both go
  }
}

TEST(Notices, AShownTrayIconOrOneThatCannotBeMadePrintsNothing) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "cannot be made" : "shown");
    FakeApp app;
    app.icon = fw::Image{1, 1, {9, 9, 9, 255}};
    if (fails) app.failing = {"tray"};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(Notices, AnUnusableDataFolderSaysTheSettingsAndHistoryAreNotKept) {
  const std::string folders[] = {
      "cannot create the data folder /home/u/.local/share/com.hollowfen.lumora: Not a directory",
      "cannot write in the data folder /home/u/.local/share/com.hollowfen.lumora: No space left on device",
  };
  for (const auto& fact : folders) {
    SCOPED_TRACE(fact);
    const std::string line = "lumora: " + fact + "; settings and history will not be kept\n";
    EXPECT_EQ(data_folder_notice(fw::fail(fact)), line);
    testing::internal::CaptureStderr();
    report_data_folder_unusable(fw::fail(fact));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
  }
}

}  // namespace
}  // namespace lumora::lib
