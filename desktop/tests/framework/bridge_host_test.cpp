// The bridge core as every backend runs it, against a fake host: which calls are refused and
// with what text, which built-in answers what, what reaches the app's handler, the event
// readings, the address rules that keep navigation inside the app, and the page-API splice.
// Each call must be answered exactly once, whatever path it takes.
#include "core/bridge.h"
#include "core/call_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"
#include "win32/win32.origin.h"

namespace lumora::fw {
namespace {

using json = nlohmann::json;
using test::Journal;

// The run's key given to every BridgeHost this file builds; a call carrying any other key is
// refused before anything runs.
const std::string kKey = "k3y";

// Builds a call with all four fields through the JSON library, so quoting is always correct; rows
// that need a missing field spell the text out by hand.
std::string call_text(const std::string& cmd, const json& args, bool raw = false, const std::string& key = kKey) {
  return json{{"key", key}, {"cmd", cmd}, {"args", args}, {"raw", raw}}.dump();
}

// What the responder received: answers counts its calls so each row can demand exactly one, and
// value holds the parsed text, either the answer or the rejection text as a JSON string.
struct Outcome {
  int answers = 0;
  bool ok = false;
  json value;
};

// A host lent by a fake backend: one window "main" (and "side"), the capability of the real
// shell's main window plus minimize and hide, an app handler with a few commands, and
// emit_to and the window built-ins recorded in the app's journal.
class FakeHost {
 public:
  // "side" starts maximized so is_maximized answers true there, while "main" answers false.
  FakeHost() {
    app.add_window("main");
    app.add_window("side")->maximized = true;
    context.config.version = "9.8.7";
    context.config.identifier = "com.example.bridge";
    context.package_info.name = "bridge-test";
    // A single capability lists only "main", so calls from "side" are granted nothing, and window
    // maximize is absent from the grants, so that built-in is refused.
    auto table = resolve_capabilities({Capability{"main-capability",
                                                  {"main"},
                                                  {},
                                                  true,
                                                  {"core:default", "core:window:allow-minimize",
                                                   "core:window:allow-hide", "core:app:allow-hide"}}});
    // A table that fails to resolve throws, so the fixture never runs with permissions it did not
    // mean.
    if (!table) throw std::runtime_error(table.error().text);
    context.permissions = std::move(table).value();
    // Logs each call with the caller's label, or "(no window)" when the lookup found none;
    // returning false tells the core the command is unknown, giving "command … not found".
    handler = [this](Invocation inv) {
      app.journal->push_back("handler " + inv.command + " " + (inv.window ? inv.window->label() : "(no window)"));
      if (inv.command == "echo") {
        // echo answers its JSON arguments unchanged.
        inv.responder.resolve(std::get<json>(inv.payload));
        return true;
      }
      if (inv.command == "count_bytes") {
        // count_bytes answers how many raw bytes arrived, proving a raw call's args reach the
        // handler as bytes.
        inv.responder.resolve(std::get<RawBytes>(inv.payload).size());
        return true;
      }
      // Taking the call without answering makes the core supply "gave no answer" itself.
      if (inv.command == "silent") return true;  // takes the call and forgets to answer
      return false;
    };
  }

  // Builds a BridgeHost around the fixture's shared members for a single message and returns
  // whatever the responder was given.
  Outcome call(std::string_view message, const std::string& caller = "main", bool from_app_page = true) {
    // The responder's callback holds the outcome through a shared pointer, so it stays valid
    // however the responder is stored.
    auto outcome = std::make_shared<Outcome>();
    Responder responder([outcome](bool ok, std::string text) {
      ++outcome->answers;
      outcome->ok = ok;
      // Answers and rejections both arrive as JSON text; a rejection parses to a string.
      outcome->value = json::parse(text);
    });
    // In order: the app, its context, the handler, the call screen, the queue, the run's key, then
    // emit_to and the window built-ins, both logged to the app's journal.
    BridgeHost host{app,
                    context,
                    handler,
                    screen,
                    calls,
                    kKey,
                    [this](std::string_view label, std::string_view event, const json& payload) -> Result<> {
                      app.journal->push_back("emit_to " + std::string(label) + " " + std::string(event) + " " +
                                             payload.dump());
                      // The label "gone" fails with "no window gone", the text the emit_to failure
                      // row expects as its answer.
                      if (label == "gone") return fail("no window gone");
                      return success();
                    },
                    [this](const std::string& label, const std::string& command, const json& args,
                           const Responder& r) {
                      app.journal->push_back("window_builtin " + label + " " + command + " " + args.dump());
                      // Only minimize is answered; hide is left unanswered so the core reports it
                      // as granted but not implemented.
                      if (command == "minimize") r.resolve(nullptr);  // hide: left unanswered
                    }};
    handle_bridge_message(host, caller, from_app_page, message, responder);
    // The queue runs tasks at once, so every answer has arrived by the time the message is
    // handled.
    return *outcome;
  }

  test::FakeApp app;
  AppContext context;
  InvokeHandler handler;
  // Left default-constructed.
  CallScreen screen;  // refuses nothing
  // No command here waits, so a task for the loop may run at once.
  CallQueue calls{[](std::function<void()> task) { task(); }};
};

// One call and its expected answer; effects are compared with the whole app journal, window
// lookups included.
struct Case {
  const char* name;
  std::string message;
  bool ok;
  json value;                 // the answer: the value, or the rejection text
  Journal effects = {};       // what reached the app, the handler and the host, in order
  std::string caller = "main";
  // False stands for a webview that has left the app's page, so even a call with the right key is
  // refused.
  bool from_app_page = true;
};

class BridgeHostTable : public ::testing::TestWithParam<Case> {};

TEST_P(BridgeHostTable, AnswersOnceWithTheExpectedValueAndEffects) {
  const Case& c = GetParam();
  FakeHost host;
  // The app's emit fails for the event named so.
  host.app.emit_fails = c.message.find("emit_fails") != std::string::npos;
  Outcome out = host.call(c.message, c.caller, c.from_app_page);
  // Exactly one answer whichever path the call took: refusal, built-in, handler, or nothing
  // answered at all.
  EXPECT_EQ(out.answers, 1);
  EXPECT_EQ(out.ok, c.ok) << out.value;
  EXPECT_EQ(out.value, c.value);
  EXPECT_EQ(*host.app.journal, c.effects);
}

// The refusal when the key is right but the caller is not on the app's page.
const std::string kNotMainPage = "command echo refused: the call did not come from the app's own page";
// Appended to a command name when the permission table grants it but nothing answers it.
const std::string kNotImplemented = " is granted but not implemented by this shell";

// Each row's name becomes its test name, so the names must stay unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Bridge, BridgeHostTable,
    ::testing::Values(
        // --- refusals before any command runs
        Case{"wrong_key", call_text("echo", json::object(), false, "guess"), false,
             "command echo refused: `key` is not the run's: the call did not come from the app's own page"},
        Case{"not_an_object", "[1]", false,
             "`the call` must be an object of `key`, `cmd`, `args` and `raw`, got an array"},
        Case{"no_command", R"({"key":"k3y","args":{},"raw":false})", false, "the call is refused: `cmd` is missing"},
        Case{"no_raw_flag", R"({"key":"k3y","cmd":"echo","args":{}})", false, "command echo refused: `raw` is missing"},
        // The key is right but the webview has left the app's page: nothing runs.
        Case{"key_right_but_page_foreign", call_text("echo", json{{"a", 1}}), false, kNotMainPage, {}, "main", false},
        Case{"builtin_from_foreign_page", call_text("plugin:app|version", json::object()), false,
             "command plugin:app|version refused: the call did not come from the app's own page", {}, "main", false},

        // --- the app's own commands
        Case{"app_command_gets_args_and_caller_window", call_text("echo", json{{"a", 1}}), true, json{{"a", 1}},
             {"get_window main", "handler echo main"}},
        Case{"app_command_raw_bytes", call_text("count_bytes", json{1, 2, 3}, true), true, 3,
             {"get_window main", "handler count_bytes main"}},
        Case{"app_command_from_a_window_that_is_gone", call_text("echo", json::object()), true, json::object(),
             {"get_window gone", "handler echo (no window)"}, "gone"},
        Case{"unknown_command", call_text("nope", json::object()), false, "command nope not found",
             {"get_window main", "handler nope main"}},
        Case{"taken_but_never_answered", call_text("silent", json::object()), false, "command silent gave no answer",
             {"get_window main", "handler silent main"}},

        // --- built-ins: the name, the catalogue, the permission table
        Case{"builtin_without_bar", call_text("plugin:window", json::object()), false,
             "command plugin:window not found"},
        Case{"builtin_with_raw_args", call_text("plugin:app|version", json{1}, true), false,
             "command plugin:app|version not found"},
        Case{"builtin_not_in_catalogue", call_text("plugin:window|fly", json::object()), false,
             "command plugin:window|fly not found"},
        Case{"builtin_not_granted", call_text("plugin:window|maximize", json::object()), false,
             "window.maximize not allowed on window \"main\": the application's capability does not grant it"},
        Case{"builtin_from_a_window_without_capability", call_text("plugin:app|version", json::object()), false,
             "app.version not allowed on window \"side\": the application's capability does not grant it", {}, "side"},

        // --- event
        Case{"listen_answers_the_handler_id", call_text("plugin:event|listen", json{{"event", "a:b"}, {"handler", 7}}),
             true, 7},
        Case{"listen_without_handler", call_text("plugin:event|listen", json{{"event", "a:b"}}), false,
             "plugin:event|listen: `handler` is missing"},
        Case{"emit_reaches_the_app", call_text("plugin:event|emit", json{{"event", "go"}, {"payload", {1, 2}}}), true,
             nullptr, {"emit go [1,2]"}},
        Case{"emit_failure_is_the_answer",
             call_text("plugin:event|emit", json{{"event", "emit_fails"}, {"payload", nullptr}}), false, "emit failed",
             {"emit emit_fails null"}},
        Case{"emit_to_reaches_the_host",
             call_text("plugin:event|emit_to", json{{"event", "go"}, {"target", {{"label", "side"}}}}), true, nullptr,
             {"emit_to side go null"}},
        Case{"emit_to_failure_is_the_answer",
             call_text("plugin:event|emit_to", json{{"event", "go"}, {"target", "gone"}, {"payload", 1}}), false,
             "no window gone", {"emit_to gone go 1"}},

        // --- window: queries answered by the core, the rest by the backend
        Case{"window_query_on_the_caller", call_text("plugin:window|is_maximized", json::object()), true, false,
             {"get_window main", "main.is_maximized"}},
        Case{"window_query_on_a_named_window", call_text("plugin:window|is_maximized", json{{"label", "side"}}), true,
             true, {"get_window side", "side.is_maximized"}},
        Case{"window_query_on_a_missing_window", call_text("plugin:window|is_visible", json{{"label", "nowhere"}}),
             false, "plugin:window|is_visible: window not found", {"get_window nowhere"}},
        Case{"window_label_of_the_wrong_type", call_text("plugin:window|is_visible", json{{"label", 3}}), false,
             "plugin:window|is_visible: `label` must be a string, got a number"},
        Case{"window_builtin_goes_to_the_backend", call_text("plugin:window|minimize", json::object()), true, nullptr,
             {"get_window main", "window_builtin main minimize {}"}},
        Case{"window_builtin_the_backend_leaves_unanswered", call_text("plugin:window|hide", json::object()), false,
             "plugin:window|hide" + kNotImplemented, {"get_window main", "window_builtin main hide {}"}},

        // --- path and app
        Case{"path_builtin", call_text("plugin:path|normalize", json{{"path", "/a/./b/../c"}}), true, "/a/c"},
        Case{"path_builtin_error_names_the_command", call_text("plugin:path|normalize", json::object()), false,
             "plugin:path|normalize: `path` is missing"},
        Case{"app_version_is_the_config_version", call_text("plugin:app|version", json::object()), true, "9.8.7"},
        Case{"app_name_is_the_package_name", call_text("plugin:app|name", json::object()), true, "bridge-test"},
        Case{"app_identifier", call_text("plugin:app|identifier", json::object()), true, "com.example.bridge"},
        Case{"app_builtin_granted_but_not_built", call_text("plugin:app|hide", json::object()), false,
             "plugin:app|hide" + kNotImplemented}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The event module's arguments -------------------------------------------------------------

struct EventCase {
  // Read straight into read_event_call with the module's command name, without the "plugin:event|"
  // prefix.
  const char* name;
  const char* command;
  json args;
  // Empty means the arguments must read; otherwise the exact refusal text.
  std::string error;  // empty: read
  // Compared field by field: event, payload, target, then id, which carries handler or eventId and
  // is null when there is neither; target is empty when none was given.
  EventCall read = {};
};

class EventCallTable : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventCallTable, ReadsOrNamesTheFaultyArgument) {
  const EventCase& c = GetParam();
  // The arguments are read alone, with no call, key or window around them.
  auto r = read_event_call(c.command, c.args);
  if (!c.error.empty()) {
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.error);
    return;
  }
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r.value().event, c.read.event);
  EXPECT_EQ(r.value().payload, c.read.payload);
  EXPECT_EQ(r.value().target, c.read.target);
  EXPECT_EQ(r.value().id, c.read.id);
}

// One text for every bad name: a blank, the empty name and 257 characters all get it, while 256
// characters still read.
const std::string kBadEventName =
    "`event` is no valid event name (1 to 256 letters, digits, '-', '/', ':' or '_')";

// The target label has its own 256-byte bound and a text of its own, naming the length it got.
INSTANTIATE_TEST_SUITE_P(
    Bridge, EventCallTable,
    ::testing::Values(
        EventCase{"listen", "listen", json{{"event", "job/done:1_a-b"}, {"handler", 4}}, "",
                  EventCall{"job/done:1_a-b", nullptr, "", 4}},
        EventCase{"unlisten", "unlisten", json{{"event", "e"}, {"eventId", 9}}, "", EventCall{"e", nullptr, "", 9}},
        EventCase{"unlisten_id_not_whole", "unlisten", json{{"event", "e"}, {"eventId", 1.5}},
                  "`eventId` must be a whole number, got a number"},
        EventCase{"listen_handler_as_text", "listen", json{{"event", "e"}, {"handler", "4"}},
                  "`handler` must be a whole number, got a string"},
        EventCase{"emit_without_payload", "emit", json{{"event", "e"}}, "", EventCall{"e", nullptr, "", nullptr}},
        EventCase{"emit_with_payload", "emit", json{{"event", "e"}, {"payload", {{"k", 1}}}}, "",
                  EventCall{"e", json{{"k", 1}}, "", nullptr}},
        EventCase{"event_missing", "emit", json::object(), "`event` is missing"},
        EventCase{"event_not_text", "emit", json{{"event", 1}}, "`event` must be a string, got a number"},
        EventCase{"event_with_a_blank", "emit", json{{"event", "a b"}}, kBadEventName},
        EventCase{"event_empty", "emit", json{{"event", ""}}, kBadEventName},
        EventCase{"event_of_the_longest_name", "emit", json{{"event", std::string(256, 'e')}}, "",
                  EventCall{std::string(256, 'e'), nullptr, "", nullptr}},
        EventCase{"event_beyond_the_longest_name", "emit", json{{"event", std::string(257, 'e')}}, kBadEventName},
        EventCase{"args_not_an_object", "emit", json{1, 2}, "`args` must be an object, got an array"},
        EventCase{"emit_to_a_label", "emit_to", json{{"event", "e"}, {"target", "side"}}, "",
                  EventCall{"e", nullptr, "side", nullptr}},
        EventCase{"emit_to_an_object", "emit_to", json{{"event", "e"}, {"target", {{"label", "side"}}}, {"payload", 2}},
                  "", EventCall{"e", 2, "side", nullptr}},
        EventCase{"emit_to_without_target", "emit_to", json{{"event", "e"}}, "`target` is missing"},
        EventCase{"emit_to_an_object_without_label", "emit_to", json{{"event", "e"}, {"target", json::object()}},
                  "`target`: `label` is missing"},
        EventCase{"emit_to_a_number", "emit_to", json{{"event", "e"}, {"target", 3}},
                  "`target` must be a window label or an object with a `label`, got a number"},
        EventCase{"emit_to_a_label_too_long", "emit_to", json{{"event", "e"}, {"target", std::string(257, 'w')}},
                  "`target` is 257 bytes long, more than 256"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Addresses ------------------------------------------------------------------------------------

struct AddressCase {
  // The address tested against each of the three rules below.
  const char* address;
  // True only for the origin followed by a path; the bare origin without "/" is no page.
  bool app_page;  // one of the app's pages
  // True for the origin with or without a path, false for any look-alike.
  bool app;       // a navigation that stays within the app
  bool web;       // a link for the default browser
};

// The custom-scheme rows test against kAppOrigin; the http rows show that this same address counts
// as a web link under that origin.
TEST(BridgeAddresses, OnlyTheOriginItselfOrItsPathsAreTheApps) {
  const std::string origin(kAppOrigin);
  const AddressCase cases[] = {
      {"lumora://localhost/index.html", true, true, false},
      {"lumora://localhost/", true, true, false},
      {"lumora://localhost", false, true, false},
      // Look-alikes: a longer host, a port, user info, another scheme, a relative address.
      {"lumora://localhost.evil.example/", false, false, false},
      {"lumora://localhostx/index.html", false, false, false},
      {"lumora://localhost:80/index.html", false, false, false},
      {"lumora://localhost@evil.example/", false, false, false},
      {"LUMORA://localhost/index.html", false, false, false},
      {"/index.html", false, false, false},
      {"", false, false, false},
      {"http://lumora.localhost/index.html", false, false, true},
      {"https://example.com/", false, false, true},
      {"http:example.com", false, false, false},
      {"HTTPS://example.com/", false, false, false},
      {"file:///etc/passwd", false, false, false},
      {"javascript:alert(1)", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_page_address(c.address, origin), c.app_page) << c.address;
    EXPECT_EQ(is_app_address(c.address, origin), c.app) << c.address;
    EXPECT_EQ(is_web_link(c.address), c.web) << c.address;
  }
  // The Windows origin is plain http: there its pages are the app's, not web links to hand on.
  const std::string webview2(win32::kWebView2AppOrigin);
  // Under the WebView2 origin the same http address is an app page, and a longer host that starts
  // with it is still refused.
  EXPECT_TRUE(is_app_page_address("http://lumora.localhost/index.html", webview2));
  EXPECT_FALSE(is_app_address("http://lumora.localhost.evil.example/", webview2));
}

// --- The page-API splice --------------------------------------------------------------------------

TEST(BridgePageApi, TheSpliceJoinsTheScriptsAndFillsTheKeyAndOrigin) {
  // Markers placed in two separate scripts, to show each script of the list is filled.
  const std::string key(kBridgeKeyMarker), origin(kAppOriginMarker);
  // Each script has its key and origin markers replaced and ends with a newline, joined in order.
  EXPECT_EQ(splice_page_api({"var k='" + key + "';", "var o='" + origin + "';"}, "abc", "lumora://localhost"),
            "var k='abc';\nvar o='lumora://localhost';\n");
  // No scripts give the empty text, with no stray newline.
  EXPECT_EQ(splice_page_api({}, "abc", "o"), "");
}

// The key is 48 characters and made anew by each call, so two runs never share one.
TEST(BridgePageApi, TheFrameworkScriptKeepsNoMarkerAfterTheSplice) {
  const std::string key = make_bridge_key();
  EXPECT_EQ(key.size(), 48u);
  // After the splice both markers are gone and the key and origin appear as quoted script strings.
  const std::string spliced = splice_page_api({page_api_script()}, key, kAppOrigin);
  EXPECT_EQ(spliced.find(kBridgeKeyMarker), std::string::npos);
  EXPECT_EQ(spliced.find(kAppOriginMarker), std::string::npos);
  EXPECT_NE(spliced.find("'" + key + "'"), std::string::npos);
  EXPECT_NE(spliced.find(std::string("'") + std::string(kAppOrigin) + "'"), std::string::npos);
  EXPECT_NE(make_bridge_key(), key) << "a fresh key each run";
  // Each window's copy names its own window, as a script string whatever the label holds.
  for (const std::string label : {"main", "notes", "it's \"quoted\"\\"}) {
    SCOPED_TRACE(label);
    // Fills the window-label marker of the already spliced script, leaving no marker behind.
    const std::string own = page_api_for_window(spliced, label);
    EXPECT_EQ(own.find(kWindowLabelMarker), std::string::npos);
    EXPECT_NE(own.find("windowHandle(" + nlohmann::json(label).dump() + ")"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumora::fw
