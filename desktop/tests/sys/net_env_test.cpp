// The OS layer as the shell's logic sees it, the same on every platform: loopback failures
// carry the system's text with its number, and the child's environment is the shell's plus
// one replaced variable.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/loopback.h"
#include "support/scoped.h"
#include "sys/env.h"
#include "sys/net.h"

namespace lumora::sys {
namespace {

using namespace std::chrono_literals;

TEST(SysLoopback, FailuresCarryTheSystemsTextWithItsNumber) {
  auto refused = connect_loopback(test::unused_port(), 2s);
  ASSERT_FALSE(refused);
  const std::string& text = refused.error().text;
  const auto at = text.rfind(" (os error ");
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_GT(at, 0u) << "no message before the number: " << text;
  EXPECT_EQ(text, fw::os_error_text(std::stoi(text.substr(at + 11)))) << text;
  EXPECT_EQ(text.back(), ')');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(SysLoopback, AReadWhoseLimitPassesFailsWithTheTimeoutText) {
  std::uint16_t port = 0;
  test::Socket listener = test::listen_loopback(0, &port);
  ASSERT_NE(listener, test::kNoSocket);
  auto stream = connect_loopback(port, 2s);
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE(stream.value().set_read_timeout(200ms));
  char buf[8];
  auto r = stream.value().read_some(buf, sizeof buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, fw::os_error_text(test::socket_errors().read_timed_out));
  EXPECT_FALSE(stream.value().set_read_timeout(0ms));
  test::close_socket(listener);
}

TEST(SysLoopback, FreePortsAreLoopbackPortsNobodyHolds) {
  auto port = free_loopback_port();
  ASSERT_TRUE(port) << port.error().text;
  EXPECT_GT(port.value(), 0);
  // Closed again: it can be bound at once.
  test::Socket again = test::listen_loopback(port.value());
  EXPECT_NE(again, test::kNoSocket);
  test::close_socket(again);
}

TEST(SysEnvironment, TheChildsEnvironmentReplacesTheVariableAndKeepsTheRest) {
  test::ScopedEnv kept("LUMORA_SYS_TEST_KEPT", "κεπτ 值");
  test::ScopedEnv old("LUMORA_SYS_TEST_TOKEN", "old");
  auto env = environment_with("LUMORA_SYS_TEST_TOKEN", "new");
  EXPECT_EQ(std::count(env.begin(), env.end(), "LUMORA_SYS_TEST_KEPT=κεπτ 值"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "LUMORA_SYS_TEST_TOKEN=old"), 0);
  EXPECT_EQ(env.back(), "LUMORA_SYS_TEST_TOKEN=new");
  EXPECT_EQ(get_env("LUMORA_SYS_TEST_TOKEN"), "old");  // the shell's own is left alone
  EXPECT_EQ(get_env("LUMORA_SYS_TEST_KEPT"), "κεπτ 值");
  test::ScopedEnv gone("LUMORA_SYS_TEST_KEPT", std::nullopt);
  EXPECT_EQ(get_env("LUMORA_SYS_TEST_KEPT"), std::nullopt);
}

}  // namespace
}  // namespace lumora::sys
