/*
 * Fills a caller's buffer with secure random bytes from getrandom. If the kernel lacks that call,
 * it switches to reading /dev/urandom.
 */
#include "sys/secure_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "sys/net.h"  // os_error_text

namespace lumora::sys {

namespace {

// For kernels without getrandom(2) (before 3.17).
fw::Result<> read_urandom(unsigned char* out, std::size_t len) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fw::fail(os_error_text(errno));
  while (len > 0) {
    ssize_t n = ::read(fd, out, len);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte read is reported as EIO, so the loop cannot spin at end of file.
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fw::fail(os_error_text(err));
    }
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return fw::success();
}

}  // namespace

fw::Result<> secure_random(void* buf, std::size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // getrandom may return fewer bytes than asked, so the pointer and the count advance by what it
    // gave.
    ssize_t n = ::getrandom(out, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only the bytes still missing are read from /dev/urandom.
      if (errno == ENOSYS) return read_urandom(out, len);
      return fw::fail(os_error_text(errno));
    }
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return fw::success();
}

}  // namespace lumora::sys
