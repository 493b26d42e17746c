// The permission table the compiled-in configuration resolves to.
#include "lib/app_context.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lumora/framework/permissions.h"

namespace lumora::lib {
namespace {

using fw::CommandKey;

// A function-local static is built on the first call and then shared by every test in the suite;
// C++ initialises it only once.
class EmbeddedPermissions : public ::testing::Test {
 protected:
  // Resolved once for all the tests of the suite.
  static const fw::ResolvedPermissions& table() {
    static const fw::ResolvedPermissions resolved = build_app_context(AssetMap()).permissions;
    return resolved;
  }
};

// The table holds 93 command entries. Each has one grant, for window "main" only, with no webview
// limit, in the Local context, and nothing is denied.
TEST_F(EmbeddedPermissions, GrantEachOfTheNinetyThreeCommandsToMainOnly) {
  EXPECT_EQ(table().allowed.size(), 93u);
  for (const auto& [key, grants] : table().allowed) {
    SCOPED_TRACE(key.module + "|" + key.command);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"main"}));
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_EQ(grants[0].context, fw::ExecutionContext::Local);
  }
  EXPECT_TRUE(table().denied.empty());
  // The application's own commands stay outside the table.
  EXPECT_FALSE(table().app_commands_governed);
}

// The per-module counts add up to the 93 entries checked above: 8+4+5+22+8+1+12+4+29.
TEST_F(EmbeddedPermissions, MatchTheGrantedCountPerModule) {
  std::map<std::string, int> granted;
  for (const auto& [key, grants] : table().allowed) granted[key.module]++;
  const std::map<std::string, int> expected = {
      {"app", 8},  {"event", 4}, {"image", 5},    {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 29},
  };
  EXPECT_EQ(granted, expected);
}

TEST_F(EmbeddedPermissions, AllowQueriesEventsAndTheDragButNoChanges) {
  // The fields are the window label, the webview label and a flag; the remote-page cases below
  // pass false in the flag and are refused.
  const fw::CallOrigin main{"main", "main", true};
  const std::vector<CommandKey> allowed = {
      {"event", "listen"},          {"event", "unlisten"},      {"event", "emit"},
      {"window", "start_dragging"}, {"window", "is_maximized"}, {"window", "inner_size"},
      {"window", "scale_factor"},   {"window", "internal_toggle_maximize"}, {"app", "version"},
      {"tray", "set_tooltip"},      {"webview", "internal_toggle_devtools"},
  };
  for (const auto& key : allowed) EXPECT_TRUE(fw::is_allowed(table(), key, main)) << key.module << "|" << key.command;

  // These commands have no entry, so they are refused to the main window too, including
  // app.default_window_icon even though it only queries.
  const std::vector<CommandKey> refused = {
      {"window", "set_title"},  {"window", "set_size"},        {"window", "set_position"},
      {"window", "set_decorations"}, {"window", "minimize"},   {"window", "maximize"},
      {"window", "toggle_maximize"}, {"window", "close"},      {"window", "hide"},
      {"window", "show"},       {"window", "destroy"},         {"window", "start_resize_dragging"},
      {"webview", "set_zoom"},  {"webview", "hide"},           {"app", "exit"},
      {"app", "hide"},          {"app", "show"},               {"app", "default_window_icon"},
  };
  for (const auto& key : refused) EXPECT_FALSE(fw::is_allowed(table(), key, main)) << key.module << "|" << key.command;
}

TEST_F(EmbeddedPermissions, RefuseOtherWindowsAndRemotePages) {
  const CommandKey query{"window", "is_maximized"};
  EXPECT_FALSE(fw::is_allowed(table(), query, {"settings", "settings", true}));
  // The label must match exactly: "main-2" does not share main's grant.
  EXPECT_FALSE(fw::is_allowed(table(), query, {"main-2", "main-2", true}));
  // Grants follow the window label, not the webview's.
  EXPECT_FALSE(fw::is_allowed(table(), query, {"other", "main", true}));
  EXPECT_FALSE(fw::is_allowed(table(), query, {"main", "main", false}));
  EXPECT_FALSE(fw::is_allowed(table(), {"event", "listen"}, {"main", "main", false}));
}

}  // namespace
}  // namespace lumora::lib
