// The health wait, the keep-alive loop and its thread.

#include <gtest/gtest.h>

#include <fstream>

#include "fixtures.h"
#include "server/server_manager.h"
#include "support/log_capture.h"

namespace lumora::server {
namespace {

using test::Clock;
using test::kWarning;
using test::ready;
using test::Reply;
using test::since;
using test::TestServer;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// --- wait_for_health --------------------------------------------------------------------

// What the wait fixes, however slow the machine: ready or not, the one record, and for an
// unanswering server that it probes again and runs out only after its timeout. How many
// probes fit into the timeout depends on the machine's speed, so only the floor that any
// machine reaches is asked for.
struct HealthCase {
  const char* name;
  std::optional<Reply> server;  // nothing: nobody listens
  ms timeout;
  bool expected_ready;
  std::size_t min_probes;  // connections the server saw; a ready wait sees exactly one
};

class ServerWaitForHealth : public ::testing::TestWithParam<HealthCase> {};

TEST_P(ServerWaitForHealth, EndsReadyOrAfterTheTimeout) {
  const auto& c = GetParam();
  test::LogCapture cap(LOG_TARGET);
  std::optional<TestServer> server;
  std::uint16_t port;
  if (c.server) {
    server.emplace(*c.server);
    ASSERT_TRUE(server->listening());
    port = server->port();
  } else {
    port = test::unused_port();
  }

  auto t0 = Clock::now();
  bool is_ready = wait_for_health(port, c.timeout, 100ms);
  auto took = since(t0);

  EXPECT_EQ(is_ready, c.expected_ready);
  if (!c.expected_ready) {
    EXPECT_GE(took, c.timeout) << "runs out only once the timeout has passed";
  }
  std::vector<std::string> expected_info, expected_warn;
  (c.expected_ready ? expected_info : expected_warn).push_back(c.expected_ready ? ready(port) : kWarning);
  EXPECT_EQ(cap.texts(spdlog::level::info), expected_info);
  EXPECT_EQ(cap.texts(spdlog::level::warn), expected_warn);
  EXPECT_EQ(cap.records().size(), 1u);
  if (server) {
    server->wait_for(c.min_probes, 10s);  // a connection counts once the server is done with it
    auto conns = server->connections();
    if (c.expected_ready) {
      EXPECT_EQ(conns.size(), 1u) << "the first answer ends the wait";
    } else {
      EXPECT_GE(conns.size(), c.min_probes);
    }
    for (const auto& conn : conns) EXPECT_EQ(conn.request, probe_request(port, "/api/health"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, ServerWaitForHealth,
    ::testing::Values(
        HealthCase{"answering_backend_is_ready", Reply::Ok200, 2000ms, true, 1},
        HealthCase{"any_byte_is_ready", Reply::Garbage, 2000ms, true, 1},
        HealthCase{"error_status_is_ready", Reply::Error500, 2000ms, true, 1},
        HealthCase{"nobody_listening_runs_out", std::nullopt, 600ms, false, 0},
        // Probes at about 0, 100, ..., 600 ms on an idle machine; the pause after the first
        // ends long before the timeout on any.
        HealthCase{"silent_closing_server_is_probed_again", Reply::CloseAfterRequest, 600ms, false, 2},
        // Each probe lasts its 600 ms read limit: 0-0.6, pause, 0.7-1.3, pause, then the end.
        HealthCase{"never_answering_server_runs_out_after_the_last_probe", Reply::Never, 1000ms, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The first probe comes before any pause: with a pause far longer than the timeout, a
// ready backend is found all the same (a wait that paused first would run out).
TEST(ServerWaitForHealthFirst, TheFirstProbeComesBeforeAnyPause) {
  test::LogCapture cap(LOG_TARGET);
  TestServer server(Reply::Ok200);
  ASSERT_TRUE(server.listening());
  EXPECT_TRUE(wait_for_health(server.port(), 5s, 20s));
  EXPECT_EQ(cap.texts(spdlog::level::info), std::vector<std::string>{ready(server.port())});
}

// The wait goes on probing until the backend answers, and the first answer ends it: it is
// ready (not run out after its timeout, which is far off), the server saw one probe, and
// that came after the server was up.
TEST(ServerWaitForHealthLate, ABackendThatComesUpLaterEndsTheWait) {
  test::LogCapture cap(LOG_TARGET);
  std::uint16_t port = test::unused_port();
  std::optional<TestServer> server;
  std::thread late([&] {
    std::this_thread::sleep_for(500ms);
    server.emplace(Reply::Ok200, port);
  });
  auto t0 = Clock::now();
  bool is_ready = wait_for_health(port, 60s, 100ms);
  auto took = since(t0);
  late.join();
  ASSERT_TRUE(server->listening());
  EXPECT_TRUE(is_ready);
  EXPECT_GE(took, 450ms);
  ASSERT_TRUE(server->wait_for(1, 10s));
  EXPECT_EQ(server->connections().size(), 1u);
  EXPECT_EQ(cap.texts(spdlog::level::info), std::vector<std::string>{ready(port)});
}

TEST(ServerWaitForHealthDefaults, AreTheFixedValues) {
  EXPECT_EQ(HEALTH_TIMEOUT, 15s);
  EXPECT_EQ(HEALTH_POLL_INTERVAL, 250ms);
  EXPECT_EQ(PROBE_TIMEOUT, 600ms);
  EXPECT_EQ(PROBE_READ_BUFFER, 64u);
  EXPECT_EQ(KEEPALIVE_INTERVAL, 4s);
  EXPECT_EQ(TOKEN_LENGTH, 48u);
  EXPECT_EQ(FALLBACK_PORT, 18233);
  EXPECT_EQ(kCreateNoWindow, 0x08000000u);
}

// --- the keep-alive loop ----------------------------------------------------------------
// Its thread never ends, so each test's server is leaked on purpose: the port stays ours and
// no later test's server can receive a stray ping.

struct KeepaliveCase {
  const char* name;
  Reply reply;
  ms interval;
  ms min_gap;  // between successive requests: the interval plus the previous probe's length
};

class ServerKeepaliveLoop : public ::testing::TestWithParam<KeepaliveCase> {};

TEST_P(ServerKeepaliveLoop, PausesFirstThenPingsForeverWhateverTheAnswers) {
  const auto& c = GetParam();
  auto* server = new TestServer(c.reply);  // leaked: see above
  ASSERT_TRUE(server->listening());
  test::LogCapture cap(LOG_TARGET);
  auto t0 = Clock::now();
  start_keepalive_thread(server->port(), c.interval);
  ASSERT_TRUE(server->wait_for(3, 30s));
  auto conns = server->connections();
  EXPECT_GE(since(t0, conns[0].accepted), c.interval - 10ms) << "the pause comes first";
  for (std::size_t i = 1; i < 3; ++i) EXPECT_GE(since(conns[i - 1].accepted, conns[i].accepted), c.min_gap) << i;
  for (std::size_t i = 0; i < 3; ++i) {
    if (c.reply != Reply::CloseAtOnce) {
      EXPECT_EQ(conns[i].request, probe_request(server->port(), "/api/ping"));
    }
  }
  EXPECT_TRUE(cap.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Server, ServerKeepaliveLoop,
    ::testing::Values(KeepaliveCase{"answered_pings", Reply::Ok200, 300ms, 290ms},
                      KeepaliveCase{"refused_pings_go_on", Reply::CloseAtOnce, 300ms, 290ms},
                      KeepaliveCase{"silent_backend_adds_the_probes_600ms", Reply::Never, 200ms, 780ms}),
    [](const auto& info) { return std::string(info.param.name); });

// The real interval: the first ping no sooner than 4 s after the thread starts, the next no
// sooner than 4 s after it. (How much later a loaded machine gets to them is its own matter.)
TEST(ServerKeepaliveSlow, FirstPingAfterFourSecondsThenEveryFour) {
  auto* server = new TestServer(Reply::Ok200);  // leaked: the thread outlives the test
  ASSERT_TRUE(server->listening());
  auto t0 = Clock::now();
  start_keepalive_thread(server->port());
  ASSERT_TRUE(server->wait_for(2, 60s));
  auto conns = server->connections();
  EXPECT_GE(since(t0, conns[0].accepted), 3990ms);
  EXPECT_GE(since(conns[0].accepted, conns[1].accepted), 3990ms);
  EXPECT_EQ(conns[0].request, probe_request(server->port(), "/api/ping"));
  EXPECT_EQ(conns[1].request, probe_request(server->port(), "/api/ping"));
}

}  // namespace
}  // namespace lumora::server
