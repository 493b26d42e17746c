/*
 * Drives the window commands against a FakeWindow that records each operation in a shared Journal
 * and fails the operations named in its failing list. A table sets the window's state, runs one
 * command through a common function-pointer type and checks the recorded operations, then either
 * the JSON answer, type included, or the failing operation's own error text. A failure stops the
 * sequence, so later steps never show up in the journal. Further tests check the window's flags
 * after a failure, a double toggle, and a close followed by a show.
 */
#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace lumora::commands {
namespace {

using nlohmann::json;
using test::FakeWindow;
using test::Journal;

using Command = CommandResult (*)(fw::Window&);

// The hiding commands with and without a tray showing the icon.
CommandResult hide_shown(fw::Window& w) { return hide_to_tray(w, true); }
// Each wrapper fixes the tray flag so the two-argument commands fit the one-argument Command type.
CommandResult hide_trayless(fw::Window& w) { return hide_to_tray(w, false); }
CommandResult close_shown(fw::Window& w) { return close_window(w, true); }
CommandResult close_trayless(fw::Window& w) { return close_window(w, false); }

// One table row: the command, the window's flags before it, the operations the fake refuses, and
// the expected journal and answer.
struct Case {
  const char* name;
  Command command;
  // The window before the call.
  bool visible, maximized, minimized;
  // Operation names without the window label; later steps are listed too in some rows to prove
  // they are never reached once an earlier one fails.
  std::vector<std::string> failing;
  // What the window saw, in order.
  Journal operations;
  // The answer: a JSON value, or the error text when absent.
  std::optional<json> result;
  // Read only when result is empty.
  std::string error = {};
};

TEST(WindowCommands, RunTheirOperationsInOrderAndStopAtTheFirstFailure) {
  const json null = json(nullptr);
  const std::vector<Case> cases = {
      // show_window: show, unminimize, focus; a failure stops the later steps.
      {"show", show_window, false, false, true, {}, {"main.show", "main.unminimize", "main.set_focus"}, null},
      {"show, visible and normal", show_window, true, false, false, {}, {"main.show", "main.unminimize", "main.set_focus"}, null},
      {"show fails", show_window, false, false, true, {"show", "unminimize", "set_focus"}, {"main.show"}, std::nullopt, "main.show failed"},
      {"unminimize fails", show_window, false, false, true, {"unminimize", "set_focus"}, {"main.show", "main.unminimize"}, std::nullopt, "main.unminimize failed"},
      {"focus fails", show_window, false, false, true, {"set_focus"}, {"main.show", "main.unminimize", "main.set_focus"}, std::nullopt, "main.set_focus failed"},
      // hide_to_tray and close_window both only hide while a tray shows the icon...
      {"hide_to_tray", hide_shown, true, false, false, {}, {"main.hide"}, null},
      {"hide_to_tray, already hidden", hide_shown, false, false, false, {}, {"main.hide"}, null},
      {"hide_to_tray fails", hide_shown, true, false, false, {"hide"}, {"main.hide"}, std::nullopt, "main.hide failed"},
      {"close_window", close_shown, true, false, false, {}, {"main.hide"}, null},
      {"close_window fails", close_shown, true, false, false, {"hide"}, {"main.hide"}, std::nullopt, "main.hide failed"},
      // ...and minimize, never hide, while none does.
      {"hide_to_tray, no tray", hide_trayless, true, false, false, {}, {"main.minimize"}, null},
      {"hide_to_tray, no tray, fails", hide_trayless, true, false, false, {"minimize", "hide"}, {"main.minimize"}, std::nullopt, "main.minimize failed"},
      {"close_window, no tray", close_trayless, true, false, false, {}, {"main.minimize"}, null},
      {"close_window, no tray, fails", close_trayless, true, false, false, {"minimize", "hide"}, {"main.minimize"}, std::nullopt, "main.minimize failed"},
      {"minimize", minimize_window, true, false, false, {}, {"main.minimize"}, null},
      {"minimize fails", minimize_window, true, false, false, {"minimize"}, {"main.minimize"}, std::nullopt, "main.minimize failed"},
      // The query answers a JSON boolean.
      {"is maximized", is_window_maximized, true, true, false, {}, {"main.is_maximized"}, json(true)},
      {"is not maximized", is_window_maximized, true, false, false, {}, {"main.is_maximized"}, json(false)},
      {"is maximized fails", is_window_maximized, true, true, false, {"is_maximized"}, {"main.is_maximized"}, std::nullopt, "main.is_maximized failed"},
      // The toggle decides by the query alone and answers the new state.
      {"toggle maximized", toggle_maximize_window, true, true, false, {}, {"main.is_maximized", "main.unmaximize"}, json(false)},
      {"toggle normal", toggle_maximize_window, true, false, false, {}, {"main.is_maximized", "main.maximize"}, json(true)},
      {"toggle minimized", toggle_maximize_window, true, false, true, {}, {"main.is_maximized", "main.maximize"}, json(true)},
      {"toggle query fails", toggle_maximize_window, true, true, false, {"is_maximized", "unmaximize", "maximize"}, {"main.is_maximized"}, std::nullopt, "main.is_maximized failed"},
      {"unmaximize fails", toggle_maximize_window, true, true, false, {"unmaximize"}, {"main.is_maximized", "main.unmaximize"}, std::nullopt, "main.unmaximize failed"},
      {"maximize fails", toggle_maximize_window, true, false, false, {"maximize"}, {"main.is_maximized", "main.maximize"}, std::nullopt, "main.maximize failed"},
  };
  // A fresh journal and window per row, so no state or log carries over between rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<Journal>();
    FakeWindow window("main", journal);
    window.visible = c.visible;
    window.maximized = c.maximized;
    window.minimized = c.minimized;
    window.failing = c.failing;

    CommandResult r = c.command(window);

    EXPECT_EQ(*journal, c.operations);
    // A present result means the row expects success.
    if (c.result) {
      ASSERT_TRUE(r.ok()) << r.error().text;
      // Compared with its type: null, true and false, never 0/1 or a string.
      EXPECT_EQ(r.value().type(), c.result->type());
      EXPECT_EQ(r.value(), *c.result);
    } else {
      ASSERT_FALSE(r.ok());
      // The operation's own text, without any prefix.
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

// show succeeds and leaves the window visible; unminimize then fails, and nothing undoes the
// earlier step, so the window stays visible yet minimized.
TEST(WindowCommands, AFailureLeavesTheWindowAsTheEarlierOperationsLeftIt) {
  auto journal = std::make_shared<Journal>();
  FakeWindow window("main", journal);
  window.visible = false;
  window.minimized = true;
  window.failing = {"unminimize"};

  ASSERT_FALSE(show_window(window).ok());
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.minimized);
}

// Starting from a window that is not maximized, the first toggle maximizes and answers true, and
// the second restores and answers false.
TEST(WindowCommands, ToggleTwiceMaximizesThenRestores) {
  auto journal = std::make_shared<Journal>();
  FakeWindow window("main", journal);

  auto first = toggle_maximize_window(window);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), json(true));
  EXPECT_TRUE(window.maximized);
  auto query = is_window_maximized(window);
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query.value(), json(true));

  auto second = toggle_maximize_window(window);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), json(false));
  EXPECT_FALSE(window.maximized);

  // Each toggle queries first, and the explicit query between them adds its own is_maximized
  // entry.
  EXPECT_EQ(*journal, (Journal{"main.is_maximized", "main.maximize", "main.is_maximized", "main.is_maximized",
                               "main.unmaximize"}));
}

TEST(WindowCommands, ClosedWindowComesBackWithShowWindow) {
  auto journal = std::make_shared<Journal>();
  FakeWindow window("main", journal);
  // Minimized beforehand so the show sequence's unminimize has something to undo.
  window.minimized = true;

  // With a tray, close only hides, leaving the window able to come back.
  ASSERT_TRUE(close_window(window, true).ok());
  EXPECT_FALSE(window.visible);
  ASSERT_TRUE(show_window(window).ok());
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_EQ(*journal, (Journal{"main.hide", "main.show", "main.unminimize", "main.set_focus"}));
}

}  // namespace
}  // namespace lumora::commands
