/*
 * Winsock versions of the loopback helpers, with each SOCKET carried in the shared Socket type and
 * cast back by sock. Winsock is started once, on the first listen_loopback call, and kept for the
 * process. Sockets are made non-inheritable at creation or right after accept, so child processes
 * started by tests hold no copy.
 */
#include "support/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace lumora::test {

namespace {

SOCKET sock(Socket s) { return static_cast<SOCKET>(s); }

bool winsock_ready() {
  // Initialised once on first use; a failed start stays cached as false, so every later listen
  // returns kNoSocket.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

Socket listen_loopback(std::uint16_t port, std::uint16_t* bound_port) {
  if (!winsock_ready()) return kNoSocket;
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Windows' SO_REUSEADDR would let two listeners share a port; exclusive use is what
  // POSIX's default gives.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  if (bound_port) *bound_port = ntohs(addr.sin_port);
  return static_cast<Socket>(s);
}

Socket accept_connection(Socket listener) {
  SOCKET s = ::accept(sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  // accept takes no inheritance option, so the handle flag is cleared once the socket exists.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<Socket>(s);
}

bool wait_readable(Socket s, int limit_ms) {
  // POLLRDNORM reports both incoming data and pending connections; a timeout (0) and SOCKET_ERROR
  // both give false.
  WSAPOLLFD p{sock(s), POLLRDNORM, 0};
  return WSAPoll(&p, 1, limit_ms) > 0;
}

long receive_some(Socket s, char* buf, std::size_t max) {
  // Capping max keeps the cast to int in range for any size_t.
  const int n = ::recv(sock(s), buf, static_cast<int>(max > 0x40000000 ? 0x40000000 : max), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool send_all(Socket s, std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(sock(s), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void reset_on_close(Socket s) {
  linger l{1, 0};
  ::setsockopt(sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void close_socket(Socket s) {
  if (s != kNoSocket) ::closesocket(sock(s));
}

// In SocketErrors order: read timeout, reset, write after the peer has gone.
SocketErrors socket_errors() { return {WSAETIMEDOUT, WSAECONNRESET, WSAECONNABORTED}; }

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  Socket s = listen_loopback(0, &port);
  if (s == kNoSocket) throw std::runtime_error("no free loopback port");
  close_socket(s);
  return port;
}

}  // namespace lumora::test
