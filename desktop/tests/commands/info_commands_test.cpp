#include "commands/info_commands.h"
#include "commands/open_commands.h"

#include <gtest/gtest.h>

namespace lumora::commands {
namespace {

TEST(InfoCommands, ServerValuesComeFromTheRecord) {
  server::ServerManager server;
  server.token = "abcDEF0123456789abcDEF0123456789abcDEF0123456789";
  server.port = 8080;
  EXPECT_EQ(get_server_port(server), 8080);
  EXPECT_EQ(get_server_token(server), server.token);
  EXPECT_EQ(get_server_token(server), get_server_token(server));
}

TEST(InfoCommands, AppInfoIsCompactWithKeysInFieldOrder) {
  EXPECT_EQ(app_info_json(get_app_info()).dump(),
            R"({"name":"lumora","version":"0.4.7","platform":"linux","shell":true})");
}

// Until the desktop hand-over exists the opening commands refuse plainly, naming themselves.
TEST(OpenCommands, RefuseAsNotAvailable) {
  EXPECT_EQ(open_file("/tmp/a.md").error().text, "命令 open_file 暂不可用");
  EXPECT_EQ(open_folder("/tmp").error().text, "命令 open_folder 暂不可用");
  EXPECT_EQ(reveal_path("/tmp").error().text, "命令 reveal_path 暂不可用");
  EXPECT_EQ(open_external_url("https://example.com").error().text, "命令 open_external_url 暂不可用");
  EXPECT_EQ(pick_folder().error().text, "命令 pick_folder 暂不可用");
}

}  // namespace
}  // namespace lumora::commands
