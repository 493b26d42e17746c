/*
 * Checks that the port and token commands read straight from the ServerManager record, and that
 * the app info serializes compactly with its keys in field order.
 */
#include "commands/info_commands.h"

#include <gtest/gtest.h>

namespace lumora::commands {
namespace {

TEST(InfoCommands, ServerValuesComeFromTheRecord) {
  server::ServerManager server;
  server.token = "abcDEF0123456789abcDEF0123456789abcDEF0123456789";
  server.port = 8080;
  EXPECT_EQ(get_server_port(server), 8080);
  EXPECT_EQ(get_server_token(server), server.token);
  // Two reads give the same token.
  EXPECT_EQ(get_server_token(server), get_server_token(server));
}

TEST(InfoCommands, AppInfoIsCompactWithKeysInFieldOrder) {
  EXPECT_EQ(app_info_json(get_app_info()).dump(),
            std::string(R"({"name":"lumora","version":"0.4.7","platform":")") + LUMORA_EXPECTED_PLATFORM + R"(","shell":true})");
}

}  // namespace
}  // namespace lumora::commands
