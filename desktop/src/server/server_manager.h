#pragma once
// Provisional: the supervisor's record as start-up needs it. The full supervisor replaces
// this file.
#include <cstdint>
#include <string>

namespace lumora::server {

struct ServerManager {
  std::string token;
  std::uint16_t port = 18233;

  static ServerManager start();
};

}  // namespace lumora::server
