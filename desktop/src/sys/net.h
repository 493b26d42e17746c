#pragma once
// Loopback TCP with time limits: the only network the shell's own code speaks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumora/framework/os_error.h"  // the text of every failure below
#include "lumora/framework/result.h"

namespace lumora::sys {

// A socket descriptor (POSIX) or SOCKET (Windows); -1 for none on both.
using SocketHandle = std::intptr_t;

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(SocketHandle fd) : fd_(fd) {}
  TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  bool valid() const { return fd_ != -1; }
  SocketHandle fd() const { return fd_; }

  // Limits for each later read or write; a zero duration is refused as invalid. Failures
  // carry the system's text (see fw::os_error_text).
  fw::Result<> set_read_timeout(std::chrono::milliseconds limit);
  fw::Result<> set_write_timeout(std::chrono::milliseconds limit);
  // Writes all of data, repeating interrupted writes.
  fw::Result<> write_all(std::string_view data);
  // One read of at most `max` bytes into buf; 0 means the peer closed. An interrupted read
  // fails like any other.
  fw::Result<std::size_t> read_some(char* buf, std::size_t max);
  // Everything up to the peer's close, repeating interrupted reads, at most `max_bytes` of
  // it: a stream that goes on past them fails the read at once, without reading further.
  // On a failure (the read limit passing among them) what arrived before is dropped and its
  // memory given back.
  fw::Result<std::string> read_to_end(std::size_t max_bytes);
  void close();

 private:
  SocketHandle fd_ = -1;
};

// Connects to 127.0.0.1:port, giving up after `limit`.
fw::Result<TcpStream> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

// Binds 127.0.0.1:0, reads the port the system chose and closes the listener again.
fw::Result<std::uint16_t> free_loopback_port();

}  // namespace lumora::sys
