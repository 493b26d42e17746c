#include "sys/net.h"

#include "sys/net_platform.h"

#include <fmt/format.h>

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

fw::Result<> keep_read(std::string& held, std::string_view piece, std::size_t max_bytes) {
  if (piece.size() > max_bytes - held.size()) {
    return fw::fail(fmt::format("the answer is longer than {} bytes ({} MiB), the most one answer may be",
                                max_bytes, max_bytes >> 20));
  }
  // A long answer gets its whole room at once: one block, never copied to grow, which the
  // system takes back whole when the answer is dropped. Short answers stay small.
  constexpr std::size_t kGrowAtOnce = std::size_t{1} << 20;
  if (held.size() + piece.size() > held.capacity() && held.size() >= kGrowAtOnce) held.reserve(max_bytes);
  held.append(piece);
  return fw::success();
}

std::string finish_read(std::string held) {
  // Copies only an answer that fills less than half its room, so at most half the room.
  if (held.capacity() > 2 * held.size()) held.shrink_to_fit();
  return held;
}

}  // namespace lumora::sys
