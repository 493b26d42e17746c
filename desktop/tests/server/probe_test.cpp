// probe_backend against real loopback servers.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "server/server_manager.h"
#include "support/log_capture.h"

namespace lumora::server {
namespace {

using test::Clock;
using test::Reply;
using test::TestServer;
using namespace std::chrono_literals;

struct ProbeCase {
  const char* name;
  Reply reply;
  bool expected;
  std::chrono::milliseconds at_least;  // the probe's shortest possible duration
};

class ServerProbeAgainstServer : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ServerProbeAgainstServer, AnswersWhetherAnyByteCameBack) {
  const auto& c = GetParam();
  test::LogCapture cap(LOG_TARGET);
  TestServer server(c.reply);
  ASSERT_TRUE(server.listening());

  auto t0 = Clock::now();
  bool answered = probe_backend(server.port(), "/api/health");
  auto took = Clock::now() - t0;

  EXPECT_EQ(answered, c.expected);
  EXPECT_GE(took, c.at_least);
  ASSERT_TRUE(server.wait_for(1, 3s));
  auto conns = server.connections();
  ASSERT_EQ(conns.size(), 1u);  // one connection per probe, no retry
  if (c.reply != Reply::CloseAtOnce) {
    // The whole request, nothing more: no token, no body.
    EXPECT_EQ(conns[0].request, probe_request(server.port(), "/api/health"));
  }
  if (c.reply != Reply::CloseAtOnce && c.reply != Reply::CloseAfterRequest) {
    EXPECT_TRUE(conns[0].client_closed) << "the probe closes its connection";
  }
  EXPECT_TRUE(cap.records().empty()) << "the probe writes no record";
}

INSTANTIATE_TEST_SUITE_P(
    Server, ServerProbeAgainstServer,
    ::testing::Values(ProbeCase{"ok_200", Reply::Ok200, true, 0ms},
                      ProbeCase{"error_status_500_counts", Reply::Error500, true, 0ms},
                      ProbeCase{"garbage_counts", Reply::Garbage, true, 0ms},
                      ProbeCase{"more_than_64_bytes", Reply::Long, true, 0ms},
                      ProbeCase{"accept_and_close_at_once", Reply::CloseAtOnce, false, 0ms},
                      // Wine may see the close only when the 600 ms read limit passes.
                      ProbeCase{"close_after_the_request", Reply::CloseAfterRequest, false, 0ms},
                      // The 600 ms read limit passes after the request.
                      ProbeCase{"accept_and_never_answer", Reply::Never, false, 580ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerProbe, NothingListeningIsFalseAtOnce) {
  std::uint16_t port = test::unused_port();
  auto t0 = Clock::now();
  EXPECT_FALSE(probe_backend(port, "/api/health"));
  EXPECT_LT(Clock::now() - t0, 650ms);
}

TEST(ServerProbe, RequestIsPlacedUnchangedIntoTheRequestLine) {
  TestServer server(Reply::Ok200);
  ASSERT_TRUE(server.listening());
  EXPECT_TRUE(probe_backend(server.port(), "/api/ping?x=1&y=%20"));
  ASSERT_TRUE(server.wait_for(1, 3s));
  EXPECT_EQ(server.connections()[0].request,
            "GET /api/ping?x=1&y=%20 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nConnection: close\r\n\r\n");
}

TEST(ServerProbe, ThePingOnPort18233Is68Bytes) {
  const std::string expected = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:18233\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(expected.size(), 68u);
  EXPECT_EQ(probe_request(18233, "/api/ping"), expected);

  // And on the wire, when the port is free here.
  TestServer server(Reply::Ok200, 18233);
  if (!server.listening()) GTEST_SKIP() << "port 18233 is in use on this machine";
  EXPECT_TRUE(probe_backend(18233, "/api/ping"));
  ASSERT_TRUE(server.wait_for(1, 3s));
  EXPECT_EQ(server.connections()[0].request, expected);
}

TEST(ServerProbe, HostHeaderCarriesThePortWithoutLeadingZeros) {
  EXPECT_EQ(probe_request(80, "/api/health"), "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: close\r\n\r\n");
}

TEST(ServerProbe, ALongAnswerIsLeftUnreadAndTheConnectionClosed) {
  // The server sends 4 KiB in one go; the probe reads at most 64 bytes and closes, which the
  // server sees as the end of the connection (a reset, since data stayed unread).
  TestServer server(Reply::Long);
  ASSERT_TRUE(server.listening());
  EXPECT_TRUE(probe_backend(server.port(), "/api/health"));
  ASSERT_TRUE(server.wait_for(1, 10s));
  EXPECT_TRUE(server.connections()[0].client_closed);
}

TEST(ServerProbe, ManyProbesInARowEachUseTheirOwnConnection) {
  TestServer server(Reply::Ok200);
  ASSERT_TRUE(server.listening());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(probe_backend(server.port(), "/api/health"));
  ASSERT_TRUE(server.wait_for(5, 3s));
  EXPECT_EQ(server.connections().size(), 5u);
}

}  // namespace
}  // namespace lumora::server
