#pragma once
// Loopback TCP with time limits: the only network the shell's own code speaks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/framework/result.h"

namespace lumora::sys {

using fw::Error;
using fw::Result;

// The system's text for an OS error number, e.g. "Connection refused (os error 111)".
std::string os_error_text(int err);

// Kinds of failure a caller may need to tell apart (the texts stay the system's own).
enum class IoErrorKind { Other, TimedOut, Interrupted, WouldBlock };
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
};

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}
  TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Limits for each later read or write; a zero duration is refused as invalid.
  std::optional<IoError> set_read_timeout(std::chrono::milliseconds limit);
  std::optional<IoError> set_write_timeout(std::chrono::milliseconds limit);
  // Writes all of data, repeating interrupted writes.
  std::optional<IoError> write_all(std::string_view data);
  // One read of at most `max` bytes into buf; 0 means the peer closed.
  Result<std::size_t> read_some(char* buf, std::size_t max, IoError* error_out = nullptr);
  void close();

 private:
  int fd_ = -1;
};

// Connects to 127.0.0.1:port, giving up after `limit`.
Result<TcpStream> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

// Binds 127.0.0.1:0, reads the port the system chose and closes the listener again.
Result<std::uint16_t> free_loopback_port();

}  // namespace lumora::sys
