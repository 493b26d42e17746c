/*
 * Tests how command arguments are read from an `Invocation`: required and optional text by key,
 * the calling window, and app-held state. It also checks that every rejection text names the
 * command and the key, and that a `Responder` answers only once. `call` builds a bare invocation
 * from a command and a JSON or raw-byte payload. Each reader returns a result whose `error().text`
 * is what the page sees. `FakeApp` supplies the managed state that `arg_state` looks up.
 */
#include "lumora/framework/invoke.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/fakes.h"

namespace lumora::fw {
namespace {

using nlohmann::json;
using test::Answer;
using test::FakeApp;

// Only the command and payload are set, so `app` stays null and there is no calling window; the
// window test relies on that.
Invocation call(const std::string& command, std::variant<json, RawBytes> payload) {
  Invocation inv;
  inv.command = command;
  inv.payload = std::move(payload);
  return inv;
}

TEST(InvokeArgs, TextAndOptionalTextTakeWhatTheirKindAllows) {
  auto inv = call("cmd", json{{"path", "/a b"}, {"method", nullptr}, {"body", "x"}, {"n", 1}});
  EXPECT_EQ(arg_text(inv, "path").value(), "/a b");
  // Both a JSON null and an absent key give an empty optional, not an error.
  EXPECT_EQ(arg_optional_text(inv, "method").value(), std::nullopt);
  EXPECT_EQ(arg_optional_text(inv, "absent").value(), std::nullopt);
  EXPECT_EQ(arg_optional_text(inv, "body").value(), std::optional<std::string>("x"));
  // Keys are exact: no case folding.
  EXPECT_FALSE(arg_text(inv, "Path"));
}

// Every rejection text names the command and the key, so the page (and whoever reads its
// console) can tell which call and which argument was wrong.
TEST(InvokeArgs, RejectionTextsNameTheCommandAndTheKey) {
  struct Case {
    const char* name;
    std::variant<json, RawBytes> payload;
    bool optional;
    const char* detail;  // what the text says about the fault
  };
  // Each row must fail, because `error()` is read without checking. Faults in the payload as a
  // whole still name the key `path`, and raw bytes are refused even when empty.
  const Case cases[] = {
      {"missing key", json::object(), false, "missing required key"},
      {"null for a text", json{{"path", nullptr}}, false, "expected a string, got null"},
      {"number for a text", json{{"path", 5}}, false, "expected a string, got a number"},
      {"object for a text", json{{"path", json::object()}}, false, "expected a string, got an object"},
      {"number for an optional text", json{{"path", 1.5}}, true, "expected a string or null, got a number"},
      {"boolean for an optional text", json{{"path", false}}, true, "expected a string or null, got a boolean"},
      {"array for an optional text", json{{"path", json::array()}}, true, "expected a string or null, got an array"},
      {"raw bytes", RawBytes{1, 2, 3}, false, "not raw bytes"},
      {"raw bytes, optional", RawBytes{}, true, "not raw bytes"},
      {"arguments not an object", json::array({"path"}), false, "must be a JSON object, got an array"},
      {"arguments null, optional", json(), true, "must be a JSON object, got null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = call("open_file", c.payload);
    // `optional` picks which reader is tested, so each reader's own wording, such as "a string or
    // null", is checked.
    std::string text = c.optional ? arg_optional_text(inv, "path").error().text : arg_text(inv, "path").error().text;
    EXPECT_NE(text.find("`open_file`"), std::string::npos) << text;
    EXPECT_NE(text.find("`path`"), std::string::npos) << text;
    EXPECT_NE(text.find(c.detail), std::string::npos) << text;
  }
}

TEST(InvokeArgs, WindowAndStateRejectionsNameTheCommand) {
  // An empty object payload with no window set makes `arg_window` fail, and the whole text is
  // compared exactly.
  auto inv = call("show_window", json::object());
  auto window = arg_window(inv);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().text, "invalid args `window` for command `show_window`: the caller is not a window");

  FakeApp app;
  inv.app = &app;
  // Nothing is managed yet, so the lookup by type fails. Its text must match `state_missing_text`
  // with the same command, key and type name.
  auto missing = arg_state<std::string>(inv, "thing", "Thing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, state_missing_text("show_window", "thing", "Thing"));
  EXPECT_NE(missing.error().text.find("`show_window`"), std::string::npos);
  EXPECT_NE(missing.error().text.find("`Thing`"), std::string::npos);
  EXPECT_NE(missing.error().text.find("`thing`"), std::string::npos);

  // A null app fails the same lookup rather than reaching state.
  inv.app = nullptr;
  EXPECT_FALSE(arg_state<std::string>(inv, "thing", "Thing"));

  inv.app = &app;
  // Once a `shared_ptr<std::string>` is managed, the lookup by type finds it and dereferences to
  // "held".
  app.manage(std::make_shared<std::string>("held"));
  EXPECT_EQ(*arg_state<std::string>(inv, "thing", "Thing").value(), "held");
}

TEST(InvokeArgs, NotFoundTextNamesTheCommand) {
  // The command name appears as given, mixed case included.
  EXPECT_NE(not_found_text("Get_Server_Port").find("Get_Server_Port"), std::string::npos);
}

// The first answer wins: `reject` comes first, so exactly one answer arrives and it is a failure.
// `copy.answered()` turning true after the original answered shows that copies share one answered
// state.
TEST(InvokeResponder, AnswersOnceAndCopiesShareTheAnswer) {
  int answers = 0;
  bool last_ok = false;
  Responder responder([&](bool ok, const json&) {
    ++answers;
    last_ok = ok;
  });
  Responder copy = responder;
  EXPECT_FALSE(copy.answered());
  responder.reject(json("no"));
  copy.resolve(json(1));
  responder.resolve(json(2));
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(last_ok);
  EXPECT_TRUE(copy.answered());
}

}  // namespace
}  // namespace lumora::fw
