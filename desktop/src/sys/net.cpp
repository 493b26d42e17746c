#include "sys/net.h"

#include "sys/net_platform.h"

// What a stream does with its handle is the same everywhere; only the calls on the handle
// differ (sys/<platform>/net.cpp).
namespace lumora::sys {

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
  if (fd_ != -1) {
    close_socket(fd_);
    fd_ = -1;
  }
}

fw::Result<> TcpStream::set_read_timeout(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return fw::fail("cannot set a 0 duration timeout");
  return set_socket_timeout(fd_, Direction::read, limit);
}

fw::Result<> TcpStream::set_write_timeout(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return fw::fail("cannot set a 0 duration timeout");
  return set_socket_timeout(fd_, Direction::write, limit);
}

}  // namespace lumora::sys
