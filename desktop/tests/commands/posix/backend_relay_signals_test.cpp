// The relay against signals and resets. POSIX only: Windows delivers no signals that
// interrupt a read, and Wine does not wake a send blocked on a full buffer when the peer
// resets (it runs into the write limit instead), so the reset case cannot be checked there.
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "commands/backend_api.h"
#include "lumora/framework/os_error.h"
#include "support/scripted_backend.h"

namespace lumora::commands {
namespace {

using namespace std::chrono_literals;
using test::ScriptedBackend;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

// Signals with a handler interrupt a socket read that has a time limit, even with SA_RESTART;
// the relay repeats such reads instead of failing.
TEST(BackendRelay, RepeatsReadsInterruptedBySignals) {
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous), 0);

  ScriptedBackend backend([](ScriptedBackend::Conn& conn) {
    std::this_thread::sleep_for(400ms);
    conn.send(kOk + "\"after signals\"");
  });
  std::atomic<bool> done{false};
  const pthread_t relay_thread = pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      std::this_thread::sleep_for(50ms);
      if (!done) pthread_kill(relay_thread, SIGUSR1);
    }
  });
  auto result = relay_request(backend.port(), "/api/x", std::nullopt, std::nullopt);
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result.value(), "\"after signals\"");
}

TEST(BackendRelay, ResetWhileSendingTheBodyFailsTheBodyWrite) {
  // Larger than the loopback buffers, so the relay is still writing when the reset comes.
  const std::string body(32 * 1024 * 1024, 'b');
  ScriptedBackend backend([](ScriptedBackend::Conn& conn) { conn.reset(); },
                          {ScriptedBackend::Read::HeadOnly});
  auto result = relay_request(backend.port(), "/api/x", "post", body);
  ASSERT_FALSE(result);
  const std::string& text = result.error().text;
  EXPECT_TRUE(text == "发送请求体失败: " + fw::os_error_text(test::socket_errors().reset) ||
              text == "发送请求体失败: " + fw::os_error_text(test::socket_errors().broken))
      << text;
  EXPECT_EQ(backend.received().substr(0, 27), "POST /api/x HTTP/1.1\r\nHost:");
}

}  // namespace
}  // namespace lumora::commands
