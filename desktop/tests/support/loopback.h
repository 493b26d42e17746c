#pragma once
// Plain sockets on 127.0.0.1 for tests that play the backend or need a port nobody serves.
#include <cstdint>
#include <string_view>

namespace lumora::test {

// A listening socket on 127.0.0.1 (port 0: the system chooses), its port in *bound_port;
// -1 when the socket cannot be made, bound or put to listen.
int listen_loopback(std::uint16_t port, std::uint16_t* bound_port = nullptr);

// Sends all of data, stopping early when the peer is gone (no SIGPIPE).
void send_all(int fd, std::string_view data);

// A loopback port on which nothing listens (a listener was bound to it and closed again).
std::uint16_t unused_port();

}  // namespace lumora::test
