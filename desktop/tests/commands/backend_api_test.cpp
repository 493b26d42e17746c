#include "commands/backend_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/scripted_backend.h"
#include "sys/net.h"

namespace lumora::commands {
namespace {

using namespace std::chrono_literals;
using test::ScriptedBackend;
using test::answer;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

std::string expected_head(const std::string& request_line, std::uint16_t port, std::size_t length) {
  return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

struct RequestCase {
  const char* name;
  std::optional<std::string> method;
  std::optional<std::string> body;
  std::string request_line;  // with the path "/api/notes"
  std::string sent_body;
};

TEST(BackendRelay, WritesTheRequestByteForByte) {
  const RequestCase cases[] = {
      {"no method, no body", std::nullopt, std::nullopt, "GET /api/notes HTTP/1.1", ""},
      {"empty body", std::nullopt, "", "GET /api/notes HTTP/1.1", ""},
      {"lower-case post with JSON", "post", R"({"url":"https://x.example/v?id=1"})", "POST /api/notes HTTP/1.1",
       R"({"url":"https://x.example/v?id=1"})"},
      // Content-Length counts UTF-8 bytes: two Chinese characters are six.
      {"Chinese body", "PUT", "笔记", "PUT /api/notes HTTP/1.1", "笔记"},
      {"mixed case", "dElEtE", std::nullopt, "DELETE /api/notes HTTP/1.1", ""},
      // An empty method stays empty: the request line begins with the blank.
      {"empty method", "", std::nullopt, " /api/notes HTTP/1.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBackend backend(answer({kOk + "{}"}));
    auto result = relay_request(backend.port(), "/api/notes", c.method, c.body);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result.value(), "{}");
    EXPECT_EQ(backend.received(), expected_head(c.request_line, backend.port(), c.sent_body.size()) + c.sent_body);
  }
}

TEST(BackendRelay, PassesThePathUnchanged) {
  const std::string path = "/api/search?q=%E4%B8%AD%E6%96%87&page=2&k=a%20b";
  ScriptedBackend backend(answer({kOk}));
  auto result = relay_request(backend.port(), path, std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(backend.received().substr(0, backend.received().find("\r\n")), "GET " + path + " HTTP/1.1");
}

struct ResponseCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string expected;
};

TEST(BackendRelay, AnswersTheTextAfterTheFirstEmptyLine) {
  const ResponseCase cases[] = {
      {"JSON body", {kOk + R"({"ok":true})"}, R"({"ok":true})"},
      {"error status is still an answer",
       {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 17\r\n\r\n{\"error\":\"boom\"}\n"},
       "{\"error\":\"boom\"}\n"},
      {"empty line inside the body", {"HTTP/1.1 200 OK\r\n\r\nline1\r\n\r\nline2"}, "line1\r\n\r\nline2"},
      {"no empty line at all", {"HTTP/1.1 204 No Content\r\nX-A: 1\r\n"}, "HTTP/1.1 204 No Content\r\nX-A: 1\r\n"},
      {"headers and nothing after", {"HTTP/1.1 200 OK\r\n\r\n"}, ""},
      {"closed without a byte", {}, ""},
      // The end of the header block and a character are both split across reads.
      {"answer in pieces",
       {"HTTP/1.1 200 OK\r\nX-A: 1\r", "\n\r", "\n{\"t\":\"\xE4\xB8", "\xAD\"}"},
       "{\"t\":\"\xE4\xB8\xAD\"}"},
      // Chunked encoding is not decoded; Content-Length is not used.
      {"chunked body kept as sent",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
       "2\r\n{}\r\n0\r\n\r\n"},
      {"more than announced", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}extra"}, "{}extra"},
      {"invalid UTF-8", {kOk + "\xFF{\"a\":\"\xE4\xB8\"}\xC0\xAF"},
       "\xEF\xBF\xBD{\"a\":\"\xEF\xBF\xBD\"}\xEF\xBF\xBD\xEF\xBF\xBD"},
      // The cut is made before decoding: a broken sequence right before the empty line, or
      // one standing for CR, must not move it.
      {"invalid UTF-8 ending the headers", {"HTTP/1.1 200 OK\r\nX-A: \xE4\xB8\r\n\r\n{\"ok\":true}"}, "{\"ok\":true}"},
      {"invalid UTF-8 only in the headers", {"HTTP/1.1 200 OK\r\nX-\xFF: 1\r\n\r\n\xE4\xB8\xAD"}, "\xE4\xB8\xAD"},
      {"overlong CR is no line end", {"HTTP/1.1 200 OK\r\n\xC0\x8D\n\r\nX\r\n\r\nbody"}, "body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBackend backend(answer(c.pieces));
    auto result = relay_request(backend.port(), "/api/x", std::nullopt, std::nullopt);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result.value(), c.expected);
  }
}

TEST(BackendRelay, ReadsALargeAnswerToTheEnd) {
  std::string big(3 * 1024 * 1024 + 17, 'x');
  ScriptedBackend backend(answer({kOk, big.substr(0, 1000), big.substr(1000)}));
  auto result = relay_request(backend.port(), "/api/x", std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result.value().size(), big.size());
  EXPECT_EQ(result.value(), big);
}

// A backend (or any program holding the port) whose answer never ends must not grow the
// shell without bound: past the limit the read fails and the connection is closed, so the
// sender finds the peer gone soon after the limit, not after everything it had to send.
TEST(BackendRelay, AnAnswerPastTheLimitFailsAndIsClosedAtOnce) {
  const std::string piece(1 << 20, 'x');
  const std::size_t ceiling = 4 * RELAY_ANSWER_LIMIT;  // stands in for "endless"
  std::atomic<std::size_t> sent{0};
  ScriptedBackend backend([&](ScriptedBackend::Conn& conn) {
    if (!conn.send(kOk)) return;
    while (sent < ceiling && conn.send(piece)) sent += piece.size();
  });
  auto result = relay_request(backend.port(), "/api/x", std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "读取后端响应失败: the answer is longer than 67108864 bytes (64 MiB), the most one "
                                 "answer may be");
  ASSERT_TRUE(backend.accepted());
  // What the socket buffers took after the relay stopped reading is all the sender got out.
  EXPECT_LT(sent.load(), RELAY_ANSWER_LIMIT + (16u << 20)) << "the relay read on past its limit";
  EXPECT_GE(sent.load() + kOk.size() + piece.size(), RELAY_ANSWER_LIMIT);
}

// Just under the limit, headers included, the answer still arrives whole.
TEST(BackendRelay, AnAnswerJustUnderTheLimitArrivesWhole) {
  const std::string head = kOk;
  std::string body(RELAY_ANSWER_LIMIT - head.size(), 'y');
  body.front() = '{';
  body.back() = '}';
  ScriptedBackend backend([&](ScriptedBackend::Conn& conn) { conn.send(head + body); });
  auto result = relay_request(backend.port(), "/api/x", std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result.value().size(), body.size());
  EXPECT_TRUE(result.value() == body);
}

TEST(BackendRelay, ReadLimitPassingFailsAndDropsWhatArrived) {
  const std::vector<std::string> before_stall[] = {{}, {"HTTP/1.1 200 OK\r\n\r\n{\"partial\":"}};
  for (const auto& pieces : before_stall) {
    SCOPED_TRACE(pieces.size());
    ScriptedBackend backend([&](ScriptedBackend::Conn& conn) {
      for (const auto& p : pieces) conn.send(p);
      conn.wait_for_client_close();
    });
    auto result = relay_request(backend.port(), "/api/x", std::nullopt, std::nullopt, 300ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "读取后端响应失败: " + fw::os_error_text(test::socket_errors().read_timed_out));
    // The relay closed its end after failing: the backend saw the close.
    EXPECT_TRUE(backend.accepted());
  }
}

TEST(BackendRelay, KeepsTryingUntilTheBackendListens) {
  const std::uint16_t port = test::unused_port();
  // Refused attempts come back at once, so the relay is a few 300 ms pauses in when it starts.
  ScriptedBackend backend(answer({kOk + "\"late\""}), {ScriptedBackend::Read::WholeRequest, port, 1000ms});
  auto result = relay_request(port, "/api/health", std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result.value(), "\"late\"");
  EXPECT_EQ(backend.received(), expected_head("GET /api/health HTTP/1.1", port, 0));
}

TEST(BackendRelaySlow, GivesUpAfterTenAttemptsEachFollowedByAPause) {
  const std::uint16_t port = test::unused_port();
  const auto start = std::chrono::steady_clock::now();
  auto result = relay_request(port, "/api/health", std::nullopt, std::nullopt);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "无法连接后端服务 (127.0.0.1:" + std::to_string(port) + "): 后端正在初始化中，请稍候重试");
  // Ten refusals still cost ten pauses, the last one included.
  EXPECT_GE(elapsed, RELAY_CONNECT_ATTEMPTS * RELAY_RETRY_PAUSE);
  EXPECT_LT(elapsed, 60s);
}

TEST(BackendRelay, RefusesPathsAndMethodsThatWouldBreakTheRequestLine) {
  const std::string path_refused = "拒绝发送请求: 请求路径含有空白或控制字符";
  const std::string method_refused = "拒绝发送请求: 请求方法含有空白或控制字符";
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> method;
    std::string expected;
  };
  const Case cases[] = {
      {"CR LF in path", "/api/x HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET /api/y", std::nullopt, path_refused},
      {"LF alone in path", "/api/x\nX: 1", std::nullopt, path_refused},
      {"NUL in path", std::string("/api/x\0y", 8), std::nullopt, path_refused},
      {"blank in path", "/api/x y", std::nullopt, path_refused},
      {"tab in path", "/api/x\ty", std::nullopt, path_refused},
      {"DEL in path", "/api/x\x7F", std::nullopt, path_refused},
      {"C1 control in path", "/api/x\xC2\x85y", std::nullopt, path_refused},
      {"CR LF in method", "/api/x", "GET /api/y HTTP/1.1\r\nHost: a\r\n\r\nPOST", method_refused},
      {"blank in method", "/api/x", "GET ", method_refused},
      {"control in method", "/api/x", "P\x01ST", method_refused},
      // The path is taken first, so it is the one named.
      {"both bad", "/a b", "G T", path_refused},
  };
  std::uint16_t port = 0;
  test::Socket listener = test::must_listen_loopback(0, &port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A short read limit: should a refused call get through, the test fails instead of waiting.
    auto result = relay_request(port, c.path, c.method, std::nullopt, 200ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.expected);
    EXPECT_FALSE(test::connection_pending(listener)) << "connected although the call was refused";
  }
  test::close_socket(listener);
}

TEST(BackendRelay, CommandReadsThePortAndAnswersAJsonString) {
  ScriptedBackend backend(answer({kOk + R"({"status":"ok"})"}));
  server::ServerManager server;
  server.token = std::string(48, 'T');
  server.port = backend.port();
  auto result = backend_api(server, "/api/health", std::nullopt, std::nullopt);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result.value(), nlohmann::json(R"({"status":"ok"})"));
  // The relay never carries the UI token.
  EXPECT_EQ(backend.received().find(server.token), std::string::npos);
}

}  // namespace
}  // namespace lumora::commands
