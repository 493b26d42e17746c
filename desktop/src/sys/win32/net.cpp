#include "sys/net.h"
#include "sys/net_platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace lumora::sys {

namespace {

// Winsock is started once for the life of the process, before the first socket.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

SOCKET sock(SocketHandle h) { return static_cast<SOCKET>(h); }

fw::Error last_error() { return fw::fail(fw::os_error_text(WSAGetLastError())); }

fw::Result<> set_timeout(SocketHandle fd, int option, std::chrono::milliseconds limit) {
  const DWORD ms = limit.count() > 0xFFFFFFF0LL ? 0xFFFFFFF0UL : static_cast<DWORD>(limit.count());
  if (setsockopt(sock(fd), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) != 0) return last_error();
  return fw::success();
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A socket that no child process inherits.
fw::Result<TcpStream> new_socket() {
  if (!winsock_ready()) return fw::fail(fw::os_error_text(WSANOTINITIALISED));
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_error();
  return TcpStream(static_cast<SocketHandle>(s));
}

// One chunk per call: send and recv take an int length.
int chunk(std::size_t n) { return n > 0x40000000 ? 0x40000000 : static_cast<int>(n); }

}  // namespace

void close_socket(SocketHandle fd) { closesocket(sock(fd)); }

fw::Result<> set_socket_timeout(SocketHandle fd, Direction direction, std::chrono::milliseconds limit) {
  return set_timeout(fd, direction == Direction::read ? SO_RCVTIMEO : SO_SNDTIMEO, limit);
}

fw::Result<> TcpStream::write_all(std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(sock(fd_), data.data(), chunk(data.size()), 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return last_error();
    }
    if (n == 0) return fw::fail("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return fw::success();
}

fw::Result<std::size_t> TcpStream::read_some(char* buf, std::size_t max) {
  const int n = ::recv(sock(fd_), buf, chunk(max), 0);
  if (n == SOCKET_ERROR) return last_error();
  return static_cast<std::size_t>(n);
}

fw::Result<std::string> TcpStream::read_to_end(std::size_t max_bytes) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    const int n = ::recv(sock(fd_), buf, sizeof buf, 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return last_error();
    }
    if (n == 0) return finish_read(std::move(out));
    if (auto kept = keep_read(out, std::string_view(buf, static_cast<std::size_t>(n)), max_bytes); !kept) {
      return kept.error();
    }
  }
}

fw::Result<TcpStream> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
  auto made = new_socket();
  if (!made) return made.error();
  TcpStream stream = std::move(made).value();
  const SOCKET s = sock(stream.fd());
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return last_error();
  sockaddr_in addr = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return last_error();
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fw::fail(fw::os_error_text(WSAETIMEDOUT));
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv{};
      tv.tv_sec = static_cast<long>(left.count() / 1000);
      tv.tv_usec = static_cast<long>((left.count() % 1000) * 1000);
      // A refused connection shows in the "failed" set, with its error in SO_ERROR.
      const int r = ::select(0, nullptr, &writable, &failed, &tv);
      if (r == SOCKET_ERROR) return last_error();
      if (r == 0) return fw::fail(fw::os_error_text(WSAETIMEDOUT));
      int err = 0;
      int len = sizeof err;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = WSAGetLastError();
      if (err != 0) return fw::fail(fw::os_error_text(err));
      if (FD_ISSET(s, &writable)) break;
    }
  }
  // A connection to a loopback port nobody listens on can be given that very port as its own
  // and join itself (TCP's simultaneous open): it would read back what it sent, and a probe
  // would take its own request for a backend's answer. Nobody listened: refused.
  sockaddr_in local{};
  int local_len = sizeof local;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return last_error();
  if (local.sin_port == addr.sin_port) return fw::fail(fw::os_error_text(WSAECONNREFUSED));
  // Back to blocking: reads and writes are bounded by their own time limits.
  nonblocking = 0;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return last_error();
  return stream;
}

fw::Result<std::uint16_t> free_loopback_port() {
  auto made = new_socket();
  if (!made) return made.error();
  TcpStream listener = std::move(made).value();
  const SOCKET s = sock(listener.fd());
  sockaddr_in addr = loopback(0);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return last_error();
  if (::listen(s, 128) != 0) return last_error();
  sockaddr_in bound{};
  int len = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return last_error();
  return static_cast<std::uint16_t>(ntohs(bound.sin_port));
}

}  // namespace lumora::sys
