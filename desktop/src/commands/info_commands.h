#pragma once
// The information commands: what the page asks the shell about itself and its backend.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "server/server_manager.h"

namespace lumora::commands {

struct AppInfo {
  std::string name;
  std::string version;
  std::string platform;
  bool shell = false;
};

// The backend's port and the UI token; both are fixed once start-up returns, so they are read
// without a lock.
std::uint16_t get_server_port(const server::ServerManager& server);
std::string get_server_token(const server::ServerManager& server);

AppInfo get_app_info();

// The compact JSON object of an AppInfo, keys in field order.
nlohmann::ordered_json app_info_json(const AppInfo& info);

}  // namespace lumora::commands
