/*
 * Drives dispatch_command with invocations built over a fake app and window, and checks several
 * things: which command names it takes, that each one it takes answers exactly once, which
 * argument or state failure is reported first, and what the desktop, window and backend-relay
 * commands do. Shell recreates the state start-up leaves: a ServerManager managed by the fake app,
 * with a fixed token and the port of a loopback listener that no test may connect to, plus a
 * calling window "main". Answers land in a shared Answer and effects in the fake app's journal.
 * The relay tests point the server's port at a scripted backend instead.
 */
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "commands/window_commands.h"
#include "server/server_manager.h"
#include "support/fakes.h"
#include "support/scripted_backend.h"

namespace lumora::lib {
namespace {

using nlohmann::json;
using test::Answer;
using test::FakeApp;
using test::FakeWindow;

// Fixed token that get_server_token must return unchanged.
constexpr const char* kToken = "Q7bM2xZk9LpA4rT1vWc8NeY3uHs6GjDf0KoiE5qRzXyBnVmJ";

// The fifteen names the dispatcher takes; the every-command test walks all of them.
const char* const kAllCommands[] = {
    "get_server_port", "get_server_token", "backend_api",  "open_file",
    "open_folder",     "reveal_path",      "open_external_url", "pick_folder",
    "get_app_info",    "show_window",      "hide_to_tray",  "close_window",
    "minimize_window", "is_window_maximized", "toggle_maximize_window",
};

// The shell's state as start-up leaves it: the ServerManager managed, window "main" calling.
struct Shell {
  FakeApp app;
  // Members are initialised in declaration order, so `app` already exists when add_window is
  // called here.
  std::shared_ptr<FakeWindow> main = app.add_window("main");
  std::shared_ptr<server::ServerManager> server = std::make_shared<server::ServerManager>();
  // Holds kNoSocket until the constructor opens the listener.
  test::Socket listener = test::kNoSocket;  // a passive backend: it must never see a connection in these tests

  Shell() {
    server->token = kToken;
    // Port 0 lets the system pick a free loopback port, which is written into the server's port so
    // that the port commands report it.
    listener = test::must_listen_loopback(0, &server->port);
    app.manage(server);
  }
  // Closes the listener opened by the constructor.
  ~Shell() { test::close_socket(listener); }

  struct Call {
    bool handled;
    Answer answer;
  };
  // Defaults to an empty object payload, the main window as caller and the shell's own app; `from`
  // lets a test call as another FakeApp, such as one with nothing managed.
  Call call(const std::string& command, std::variant<json, fw::RawBytes> payload = json::object(),
            bool with_window = true, FakeApp* from = nullptr) {
    auto answer = std::make_shared<Answer>();
    auto inv = test::make_invocation(command, json::object(), from ? from : &app,
                                     with_window ? main : nullptr, answer);
    // The payload is set after make_invocation so that raw bytes can be passed as well as JSON.
    inv.payload = std::move(payload);
    // A false result means the name was left to the framework, and the answer stays unanswered.
    bool handled = dispatch_command(std::move(inv));
    return {handled, *answer};
  }
};

// Matching is exact and case-sensitive: changed case, surrounding spaces, a prefix or an extended
// name, dashes or camel case, a plugin-style name, the empty name and a trailing newline are all
// passed over unanswered.
TEST(Dispatch, NamesOutsideTheTableAreLeftToTheFramework) {
  const char* const names[] = {
      "Get_server_port", "GET_SERVER_PORT", "get_server_port ", " get_server_port", "get_server",
      "get_server_port_", "backendApi", "backend-api", "plugin:window|close", "", "get_app_info\n",
  };
  Shell shell;
  for (const char* name : names) {
    auto r = shell.call(name);
    EXPECT_FALSE(r.handled) << '"' << name << '"';
    EXPECT_FALSE(r.answer.answered) << '"' << name << '"';
  }
}

// The arguments keep every command from blocking or reaching a real target. The relay gets a path
// with a space, which it refuses before connecting, and the others get a nonexistent path or a URL
// with an unknown scheme. The responder is replaced to count calls, so any double answer shows up,
// and the listener must end with no pending connection.
TEST(Dispatch, EveryCommandOfTheTableIsAnsweredExactlyOnce) {
  Shell shell;
  for (const char* name : kAllCommands) {
    // A path the relay refuses before connecting; the opening commands reach the fake desktop.
    json args = {{"path", std::string(name) == "backend_api" ? "/api/a b" : "/nonexistent/lumora-test"},
                 {"url", "lumora-test:nothing"}};
    auto answers = std::make_shared<int>(0);
    auto inv = test::make_invocation(name, args, &shell.app, shell.main, std::make_shared<Answer>());
    inv.responder = fw::Responder([answers](bool, const json&) { ++*answers; });
    EXPECT_TRUE(dispatch_command(std::move(inv))) << name;
    EXPECT_EQ(*answers, 1) << name;
  }
  EXPECT_FALSE(test::connection_pending(shell.listener));
}

// The opening commands take `path` or `url` and hand it to the calling app's desktop; their
// failures reject with the body's text as a plain JSON string.
TEST(Dispatch, OpeningCommandsReachTheDesktopOfTheCallingApp) {
  Shell shell;
  // The fake folder picker returns this path, which pick_folder must pass back.
  shell.app.desktop_fake.picked = "/home/user/笔记";
  // Each call carries both keys, and each command reads only its own: open_file ignores url,
  // open_external_url ignores path, and pick_folder takes neither.
  const std::pair<const char*, json> calls[] = {
      {"open_file", json{{"path", "/nonexistent/a.md"}, {"url", "https://ignored.example"}}},
      {"open_external_url", json{{"url", "https://example.com/x"}, {"path", "/ignored"}}},
      {"reveal_path", json{{"path", "/"}}},
      {"open_folder", json{{"path", "/"}}},
      {"pick_folder", json{{"path", "/ignored"}}},
  };
  for (const auto& [name, args] : calls) {
    auto r = shell.call(name, args);
    ASSERT_TRUE(r.handled && r.answer.answered) << name;
    EXPECT_TRUE(r.answer.ok) << name << ": " << r.answer.value;
    // pick_folder answers the picked path; every other opening command answers null.
    EXPECT_EQ(r.answer.value, name == std::string("pick_folder") ? json("/home/user/笔记") : json(nullptr)) << name;
  }
  // The file manager gets the platform's separators: on Windows "/" arrives as "\".
  const std::string root = std::string(LUMORA_EXPECTED_PLATFORM) == "windows" ? "\\" : "/";
  EXPECT_EQ(*shell.app.journal, (test::Journal{"open_path /nonexistent/a.md", "open_uri https://example.com/x",
                                               "show_folder " + root, "show_folder " + root,
                                               "pick_folder 选择笔记保存目录"}));

  // With the fake's open_path failing, open_file rejects with a text ending in the fake's failure
  // message. The other three fail on their arguments, and their texts, paired by index with
  // failures, name the rejected URL or path.
  shell.app.desktop_fake.failing = {"open_path"};
  const std::pair<const char*, json> failures[] = {
      {"open_file", json{{"path", "/nonexistent/a.md"}}},
      {"open_external_url", json{{"url", "javascript:alert(1)"}}},
      {"open_folder", json{{"path", "/nonexistent/lumora-test"}}},
      {"reveal_path", json{{"path", "/nonexistent/lumora-test"}}},
  };
  const char* const texts[] = {"无法打开文件: open_path failed", "无法在浏览器中打开链接: 只能打开 http、https 或 mailto 链接",
                               "目录不存在: /nonexistent/lumora-test", "路径不存在: /nonexistent/lumora-test"};
  for (std::size_t i = 0; i < std::size(failures); ++i) {
    auto r = shell.call(failures[i].first, failures[i].second);
    ASSERT_TRUE(r.handled && r.answer.answered) << failures[i].first;
    EXPECT_FALSE(r.answer.ok);
    EXPECT_EQ(r.answer.value, json(texts[i]));
  }
}

TEST(Dispatch, InformationCommandsAnswerTheirValues) {
  Shell shell;
  auto port = shell.call("get_server_port");
  ASSERT_TRUE(port.handled && port.answer.ok);
  // The port answered is the one the listener bound in the Shell constructor.
  EXPECT_EQ(port.answer.value, json(shell.server->port));

  auto first = shell.call("get_server_token");
  // Extra keys are ignored, and two calls return the same token.
  auto second = shell.call("get_server_token", json{{"ignored", 1}});
  ASSERT_TRUE(first.answer.ok && second.answer.ok);
  EXPECT_EQ(first.answer.value, json(kToken));
  EXPECT_EQ(second.answer.value, first.answer.value);

  // Neither needs a window; get_app_info needs no state either, and takes no page values,
  // so even raw bytes do not stop it.
  EXPECT_TRUE(shell.call("get_server_port", json::object(), false).answer.ok);
  FakeApp bare;
  // `bare` has no ServerManager managed and the call has no window, yet get_app_info still
  // succeeds.
  auto info = shell.call("get_app_info", fw::RawBytes{1, 2}, false, &bare);
  ASSERT_TRUE(info.answer.ok);
  EXPECT_EQ(info.answer.value, json({{"name", "lumora"}, {"version", "0.4.7"}, {"platform", LUMORA_EXPECTED_PLATFORM}, {"shell", true}}));
  EXPECT_TRUE(info.answer.value["shell"].is_boolean());
  // The bridge carries the object compact and with its keys in the command's order.
  EXPECT_EQ(info.answer.text, std::string(R"({"name":"lumora","version":"0.4.7","platform":")") + LUMORA_EXPECTED_PLATFORM + R"(","shell":true})");
}

// Which value fails first decides the text: the injected value, then the page's keys in the
// table's order. The text is the framework's own, passed through unchanged as a JSON string.
TEST(Dispatch, ArgumentFailuresRejectWithTheFrameworkTextOfTheFirstFailingValue) {
  // Kind selects which framework function supplies the expected text for a case.
  enum class Kind { State, Window, Text, OptionalText };
  struct Case {
    const char* command;
    std::variant<json, fw::RawBytes> payload;
    Kind kind;
    const char* key;  // the page key that fails (Text, OptionalText)
    bool registered = true;
    bool window = true;
  };
  // Cases marked registered false call through `unregistered`, whose missing ServerManager fails
  // before any page key is read, even keys of the wrong type. "Path" in the wrong case counts as
  // missing path. A method of the wrong type fails before a bad body. Raw bytes or an array as
  // payload fail on path. Window cases call with no window.
  const Case cases[] = {
      {"backend_api", json::object(), Kind::State, "", false},
      {"backend_api", json{{"path", 1}, {"method", 2}}, Kind::State, "", false},
      {"backend_api", json::object(), Kind::Text, "path"},
      {"backend_api", json{{"path", nullptr}}, Kind::Text, "path"},
      {"backend_api", json{{"path", 7}, {"method", 7}}, Kind::Text, "path"},
      {"backend_api", json{{"Path", "/api/x"}}, Kind::Text, "path"},
      {"backend_api", json{{"path", "/api/x"}, {"method", 1}, {"body", 2}}, Kind::OptionalText, "method"},
      {"backend_api", json{{"path", "/api/x"}, {"method", "post"}, {"body", json{{"a", 1}}}}, Kind::OptionalText,
       "body"},
      {"backend_api", fw::RawBytes{'{', '}'}, Kind::Text, "path"},
      {"backend_api", json::array(), Kind::Text, "path"},
      {"open_file", json::object(), Kind::Text, "path"},
      {"open_file", json{{"path", 3}}, Kind::Text, "path"},
      {"open_folder", json{{"path", json::array()}}, Kind::Text, "path"},
      {"reveal_path", fw::RawBytes{}, Kind::Text, "path"},
      {"open_external_url", json{{"path", "https://example.com"}}, Kind::Text, "url"},
      {"get_server_port", json::object(), Kind::State, "", false},
      {"get_server_token", json::object(), Kind::State, "", false},
      {"show_window", json::object(), Kind::Window, "", true, false},
      {"hide_to_tray", json::object(), Kind::Window, "", true, false},
      {"close_window", json::object(), Kind::Window, "", true, false},
      {"minimize_window", json::object(), Kind::Window, "", true, false},
      {"is_window_maximized", json::object(), Kind::Window, "", true, false},
      {"toggle_maximize_window", json::object(), Kind::Window, "", true, false},
  };
  Shell shell;
  FakeApp unregistered;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    FakeApp* app = c.registered ? &shell.app : &unregistered;
    auto r = shell.call(c.command, c.payload, c.window, app);

    // An invocation with only the command and payload lets the framework's own argument functions
    // produce the expected text, independent of the dispatcher.
    fw::Invocation same;
    same.command = c.command;
    same.payload = c.payload;
    std::string expected;
    switch (c.kind) {
      case Kind::State: expected = fw::state_missing_text(c.command, "server", "ServerManager"); break;
      case Kind::Window: expected = fw::arg_window(same).error().text; break;
      case Kind::Text: expected = fw::arg_text(same, c.key).error().text; break;
      case Kind::OptionalText: expected = fw::arg_optional_text(same, c.key).error().text; break;
    }
    EXPECT_TRUE(r.handled);
    ASSERT_TRUE(r.answer.answered);
    EXPECT_FALSE(r.answer.ok);
    EXPECT_EQ(r.answer.value, json(expected));
  }
  // The bodies never ran: no window operation, no connection to the backend.
  EXPECT_TRUE(shell.app.journal->empty()) << shell.app.journal->front();
  EXPECT_FALSE(test::connection_pending(shell.listener));
}

// The window commands get the calling window: the dispatcher's answer and effects equal a
// direct call of the body on an identical window.
TEST(Dispatch, WindowCommandsActOnTheCallingWindow) {
  using Body = commands::CommandResult (*)(fw::Window&);
  const std::pair<const char*, Body> commands[] = {
      {"show_window", &commands::show_window},
      {"hide_to_tray", [](fw::Window& w) { return commands::hide_to_tray(w, true); }},
      {"close_window", [](fw::Window& w) { return commands::close_window(w, true); }},
      {"minimize_window", &commands::minimize_window},
      {"is_window_maximized", &commands::is_window_maximized},
      {"toggle_maximize_window", &commands::toggle_maximize_window},
  };
  struct Setup {
    bool maximized;
    std::vector<std::string> failing;
  };
  // The setups are: not maximized, maximized, and every window operation failing.
  const Setup setups[] = {{false, {}}, {true, {}}, {false, {"show", "hide", "minimize", "is_maximized"}}};
  for (const auto& [name, body] : commands) {
    for (const auto& setup : setups) {
      SCOPED_TRACE(std::string(name) + (setup.maximized ? " maximized" : "") +
                   (setup.failing.empty() ? "" : " failing"));
      Shell shell;
      shell.main->maximized = setup.maximized;
      shell.main->failing = setup.failing;
      // The twin has its own journal, so the dispatcher's effects and the direct call's effects
      // can be compared entry by entry.
      auto twin_journal = std::make_shared<test::Journal>();
      FakeWindow twin("main", twin_journal);
      twin.maximized = setup.maximized;
      twin.failing = setup.failing;

      auto r = shell.call(name);
      auto expected = body(twin);
      ASSERT_TRUE(r.handled && r.answer.answered);
      EXPECT_EQ(r.answer.ok, expected.ok());
      // A successful body's value is compared as JSON, and a failure's text as a plain JSON
      // string.
      EXPECT_EQ(r.answer.value, expected ? json(expected.value()) : json(expected.error().text));
      EXPECT_EQ(*shell.app.journal, *twin_journal);
      EXPECT_EQ(shell.main->maximized, twin.maximized);
      EXPECT_EQ(shell.main->visible, twin.visible);
    }
  }
}

// Whether the calling app's tray shows the icon decides between hiding and minimizing.
TEST(Dispatch, HidingCommandsMinimizeWhileTheAppShowsNoTrayIcon) {
  // With the tray shown, both commands hide the window, leaving it invisible; without it they
  // minimize, and the window stays visible.
  for (const char* name : {"hide_to_tray", "close_window"}) {
    for (bool tray : {true, false}) {
      SCOPED_TRACE(std::string(name) + (tray ? " with a tray" : " without a tray"));
      Shell shell;
      shell.app.shows_tray = tray;
      auto r = shell.call(name);
      ASSERT_TRUE(r.handled && r.answer.answered && r.answer.ok);
      EXPECT_EQ(r.answer.value, json(nullptr));
      EXPECT_EQ(*shell.app.journal, test::Journal{tray ? "main.hide" : "main.minimize"});
      EXPECT_EQ(shell.main->visible, !tray);
    }
  }
}

TEST(Dispatch, BackendRelayRunsEndToEnd) {
  // The backend answers 404 with a JSON body; the relay still answers ok, with the body as a
  // string, so an HTTP error status does not reject.
  test::ScriptedBackend backend(test::answer({"HTTP/1.1 404 Not Found\r\n\r\n", R"({"error":"no such job"})"}));
  Shell shell;
  shell.server->port = backend.port();
  // null method and body mean a GET without a body; keys the command does not use are ignored.
  auto r = shell.call("backend_api",
                      json{{"path", "/api/jobs/7"}, {"method", nullptr}, {"body", nullptr}, {"url", "x"}, {"token", 1}});
  ASSERT_TRUE(r.handled && r.answer.answered);
  EXPECT_TRUE(r.answer.ok);
  EXPECT_EQ(r.answer.value, json(R"({"error":"no such job"})"));
  // The exact bytes sent: the method and path, a Host naming the backend's port, a JSON content
  // type, zero length, and a closing connection.
  EXPECT_EQ(backend.received(), "GET /api/jobs/7 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(backend.port()) +
                                    "\r\nContent-Type: application/json\r\nContent-Length: 0\r\nConnection: "
                                    "close\r\n\r\n");

  // A failing body rejects with its text as a plain JSON string, not an error object.
  auto refused = shell.call("backend_api", json{{"path", "/api/x"}, {"method", "GET /api/y"}});
  ASSERT_TRUE(refused.handled && refused.answer.answered);
  EXPECT_FALSE(refused.answer.ok);
  ASSERT_TRUE(refused.answer.value.is_string());
  EXPECT_EQ(refused.answer.value.get<std::string>(), "拒绝发送请求: 请求方法含有空白或控制字符");
}

// The relay alone hands its work to off_loop: it answers only after `done` runs, not after `work`.
// Every other command answers before dispatch_command returns, so `handed` stays 1.
TEST(Dispatch, OnlyTheRelayHandsItsWaitingToTheWorker) {
  test::ScriptedBackend backend(test::answer({"HTTP/1.1 200 OK\r\n\r\n", R"({"ok":true})"}));
  Shell shell;
  shell.server->port = backend.port();
  // A stand-in for the framework's worker: it keeps what it is handed.
  std::function<void()> work, done;
  int handed = 0;
  auto call = [&](const std::string& command, json args) {
    auto answer = std::make_shared<Answer>();
    auto inv = test::make_invocation(command, std::move(args), &shell.app, shell.main, answer);
    // Captures by reference are sound because work, done and handed outlive every call in this
    // test.
    inv.off_loop = [&](std::function<void()> w, std::function<void()> d) {
      ++handed;
      work = std::move(w);
      done = std::move(d);
    };
    EXPECT_TRUE(dispatch_command(std::move(inv)));
    return answer;
  };

  auto relayed = call("backend_api", json{{"path", "/api/health"}});
  EXPECT_EQ(handed, 1);
  EXPECT_FALSE(relayed->answered) << "answered only when the work is done";
  work();
  EXPECT_FALSE(relayed->answered);
  done();
  ASSERT_TRUE(relayed->answered);
  EXPECT_EQ(relayed->value, json(R"({"ok":true})"));

  // Every other command, and a relay call refused for its arguments, is answered in place.
  EXPECT_TRUE(call("get_server_port", json::object())->answered);
  // A path of the wrong type fails in argument checking, before anything is handed off.
  auto refused = call("backend_api", json{{"path", 5}});
  EXPECT_TRUE(refused->answered);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(handed, 1);
}

// screen_command returns the busy text only for pick_folder while another pick_folder is pending
// anywhere in the list; in every other case, including a relay call with a pending folder dialog,
// it returns nullopt.
TEST(Dispatch, TheScreenRefusesOnlyASecondFolderDialog) {
  using Pending = std::vector<std::string>;
  EXPECT_EQ(screen_command("pick_folder", Pending{"pick_folder"}), std::string(kFolderDialogBusyText));
  EXPECT_EQ(screen_command("pick_folder", Pending{"backend_api", "pick_folder"}), std::string(kFolderDialogBusyText));
  EXPECT_EQ(screen_command("pick_folder", Pending{}), std::nullopt);
  EXPECT_EQ(screen_command("pick_folder", Pending{"backend_api"}), std::nullopt);
  EXPECT_EQ(screen_command("backend_api", Pending{"backend_api", "pick_folder"}), std::nullopt);
}

}  // namespace
}  // namespace lumora::lib
