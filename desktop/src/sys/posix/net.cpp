/*
 * Implements TCP over IPv4 loopback on POSIX sockets. connect_loopback opens a non-blocking
 * connect bounded by a deadline, then switches the stream back to blocking, so later reads and
 * writes rely on the per-direction timeouts set through set_socket_timeout. TcpStream's write_all
 * and read_to_end retry on EINTR and loop until all data is sent or the peer closes.
 * free_loopback_port asks the kernel for an unused port by binding port 0.
 */
#include "sys/net.h"
#include "sys/net_platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace lumora::sys {

namespace {

fw::Result<> set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  // The limit is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fw::fail(fw::os_error_text(errno));
  return fw::success();
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Both the port and the address are stored in network byte order.
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

void close_socket(SocketHandle fd) { ::close(static_cast<int>(fd)); }

fw::Result<> set_socket_timeout(SocketHandle fd, Direction direction, std::chrono::milliseconds limit) {
  return set_timeout(static_cast<int>(fd), direction == Direction::read ? SO_RCVTIMEO : SO_SNDTIMEO, limit);
}

fw::Result<> TcpStream::write_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fw::fail(fw::os_error_text(errno));
    }
    // Returns of zero bytes are treated as failure, since the loop would otherwise make no
    // progress.
    if (n == 0) return fw::fail("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return fw::success();
}

fw::Result<std::size_t> TcpStream::read_some(char* buf, std::size_t max) {
  ssize_t n = ::recv(fd_, buf, max, 0);
  if (n < 0) return fw::fail(fw::os_error_text(errno));
  return static_cast<std::size_t>(n);
}

fw::Result<std::string> TcpStream::read_to_end(std::size_t max_bytes) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      // A signal with a handler interrupts a read with a time limit even under SA_RESTART.
      if (errno == EINTR) continue;
      return fw::fail(fw::os_error_text(errno));
    }
    // Zero from recv means the peer closed its side, so what was gathered goes to finish_read.
    if (n == 0) return finish_read(std::move(out));
    // Each chunk goes through keep_read with the max_bytes cap, and its error ends the read.
    if (auto kept = keep_read(out, std::string_view(buf, static_cast<std::size_t>(n)), max_bytes); !kept) {
      return kept.error();
    }
  }
}

fw::Result<TcpStream> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
  // The socket is non-blocking so that connect can be bounded by the limit. SOCK_CLOEXEC keeps it
  // out of spawned children.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fw::fail(fw::os_error_text(errno));
  TcpStream stream(fd);
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fw::fail(fw::os_error_text(errno));
    // The deadline is fixed once, so retries after EINTR wait only for the time left and the total
    // stays within the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fw::fail(fw::os_error_text(ETIMEDOUT));
      pollfd p{fd, POLLOUT, 0};
      // Writability signals that the connect has finished, whether it succeeded or not, so
      // SO_ERROR decides which.
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fw::fail(fw::os_error_text(errno));
      if (r == 0) return fw::fail(fw::os_error_text(ETIMEDOUT));
      int err = 0;
      socklen_t len = sizeof err;
      // If getsockopt itself fails, its errno is reported as the connect error.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) return fw::fail(fw::os_error_text(err));
      break;
    }
  }
  // A connection to a loopback port nobody listens on can be given that very port as its own
  // and join itself (TCP's simultaneous open): it would read back what it sent, and a probe
  // would take its own request for a backend's answer. Nobody listened: refused.
  sockaddr_in local{};
  socklen_t local_len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return fw::fail(fw::os_error_text(errno));
  // Both ports are in network byte order, so they compare directly.
  if (local.sin_port == addr.sin_port) return fw::fail(fw::os_error_text(ECONNREFUSED));
  // Back to blocking: reads and writes are bounded by their own time limits.
  int flags = fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK keeps every other status flag as fcntl returned it.
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fw::fail(fw::os_error_text(errno));
  return stream;
}

fw::Result<std::uint16_t> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fw::fail(fw::os_error_text(errno));
  TcpStream listener(fd);
  // Port 0 lets the kernel choose an unused port, which getsockname then reads back.
  sockaddr_in addr = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fw::fail(fw::os_error_text(errno));
  if (::listen(fd, 128) != 0) return fw::fail(fw::os_error_text(errno));
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fw::fail(fw::os_error_text(errno));
  return static_cast<std::uint16_t>(ntohs(bound.sin_port));
}

}  // namespace lumora::sys
