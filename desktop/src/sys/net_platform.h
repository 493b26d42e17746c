#pragma once
// The per-platform socket calls behind TcpStream's shared parts (sys/net.cpp).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "sys/net.h"

namespace lumora::sys {

enum class Direction { read, write };

void close_socket(SocketHandle fd);
// The limit is above zero (the caller refuses the rest).
fw::Result<> set_socket_timeout(SocketHandle fd, Direction direction, std::chrono::milliseconds limit);

// Appends one read's bytes to what read_to_end holds; fails, naming the limit, when they
// would take it past `max_bytes`.
fw::Result<> keep_read(std::string& held, std::string_view piece, std::size_t max_bytes);
// What read_to_end hands back at the end of the stream: the room kept for a long answer that
// came out short is given back, so a caller holding the text holds no more than it needs.
std::string finish_read(std::string held);

}  // namespace lumora::sys
