/*
 * POSIX versions of the loopback helpers, where a Socket is a plain file descriptor. Every socket
 * made here is close-on-exec, so child processes started by tests hold no copy. unused_port builds
 * on listen_loopback with port 0 and close_socket, and socket_errors names the errno values these
 * calls report.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace lumora::test {

Socket listen_loopback(std::uint16_t port, std::uint16_t* bound_port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  // SO_REUSEADDR lets a port just given up, as by unused_port, be bound again while its old
  // connections sit in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  if (bound_port) *bound_port = ntohs(addr.sin_port);
  return fd;
}

Socket accept_connection(Socket listener) {
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

bool wait_readable(Socket s, int limit_ms) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  int r;
  do {
    // An interrupting signal restarts poll with the full limit again.
    r = ::poll(&p, 1, limit_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

long receive_some(Socket s, char* buf, std::size_t max) {
  return static_cast<long>(::recv(static_cast<int>(s), buf, max, 0));
}

bool send_all(Socket s, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void reset_on_close(Socket s) {
  // Linger on with zero time: the later close drops unsent data and sends a reset.
  linger l{1, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void close_socket(Socket s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

// EAGAIN is what recv reports when a receive timeout passes.
SocketErrors socket_errors() { return {EAGAIN, ECONNRESET, EPIPE}; }

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  Socket fd = listen_loopback(0, &port);
  if (fd == kNoSocket) throw std::runtime_error("no free loopback port");
  close_socket(fd);
  return port;
}

}  // namespace lumora::test
