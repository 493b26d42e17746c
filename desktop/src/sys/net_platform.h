#pragma once
// The per-platform socket calls behind TcpStream's shared parts (sys/net.cpp).
#include <chrono>

#include "sys/net.h"

namespace lumora::sys {

enum class Direction { read, write };

void close_socket(SocketHandle fd);
// The limit is above zero (the caller refuses the rest).
fw::Result<> set_socket_timeout(SocketHandle fd, Direction direction, std::chrono::milliseconds limit);

}  // namespace lumora::sys
