#include "commands/info_commands.h"

namespace lumora::commands {

std::uint16_t get_server_port(const server::ServerManager& server) { return server.port; }

std::string get_server_token(const server::ServerManager& server) { return server.token; }

AppInfo get_app_info() {
  // The version is a literal on purpose: it must equal the configuration's product version,
  // but is not read from it at run time. The page does not read `platform`.
  return AppInfo{"lumora", "0.4.7", "linux", true};
}

nlohmann::ordered_json app_info_json(const AppInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = info.name;
  out["version"] = info.version;
  out["platform"] = info.platform;
  out["shell"] = info.shell;
  return out;
}

}  // namespace lumora::commands
