#include "server/server_manager.h"

namespace lumora::server {

ServerManager ServerManager::start() { return ServerManager{}; }

}  // namespace lumora::server
