#pragma once
// Plain sockets on 127.0.0.1 for tests that play the backend or need a port nobody serves,
// the same calls on every platform (support/posix, support/win32).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sys/net.h"

namespace lumora::test {

using Socket = sys::SocketHandle;
inline constexpr Socket kNoSocket = -1;

// A listening socket on 127.0.0.1 (port 0: the system chooses), its port in *bound_port;
// kNoSocket when the socket cannot be made, bound or put to listen.
Socket listen_loopback(std::uint16_t port, std::uint16_t* bound_port = nullptr);
// The next connection of a listener (not inherited by child processes), or kNoSocket.
Socket accept_connection(Socket listener);
// Whether the socket is readable (data, end of stream or a pending connection) within the limit.
bool wait_readable(Socket s, int limit_ms);
// One receive: the byte count, 0 at the end of stream, negative on an error.
long receive_some(Socket s, char* buf, std::size_t max);
// Sends all of data, stopping early when the peer is gone (no SIGPIPE); false then.
bool send_all(Socket s, std::string_view data);
// Closing the socket then sends a reset instead of an orderly end.
void reset_on_close(Socket s);
void close_socket(Socket s);

// The system's error numbers a socket reports, as fw::os_error_text takes them.
struct SocketErrors {
  int read_timed_out;  // a read whose limit passed
  int reset;           // the peer reset the connection
  int broken;          // a write after the peer has gone
};
SocketErrors socket_errors();

// A loopback port on which nothing listens (a listener was bound to it and closed again).
std::uint16_t unused_port();

}  // namespace lumora::test
