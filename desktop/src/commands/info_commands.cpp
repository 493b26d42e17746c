#include "commands/info_commands.h"

#include "sys/platform.h"

namespace lumora::commands {

std::uint16_t get_server_port(const server::ServerManager& server) { return server.port; }

std::string get_server_token(const server::ServerManager& server) { return server.token; }

AppInfo get_app_info() {
  // The configuration's product version, compiled in by the build (LUMORA_VERSION) rather
  // than read from the configuration at run time. The page does not read `platform`.
  return AppInfo{"lumora", LUMORA_VERSION, std::string(sys::platform_name()), true};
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
