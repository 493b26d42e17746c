/*
 * Fills a buffer with kernel randomness through getrandom(2). It loops to retry interruptions and
 * to continue after short reads. On a kernel without that call, it reads the remaining bytes from
 * /dev/urandom the same way. Errors become failures carrying the system's text.
 */
#include "lumora/framework/secure_random.h"

#include "lumora/framework/os_error.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace lumora::fw {

namespace {

Error os_error(int err) { return fail(os_error_text(err)); }

// For kernels without getrandom(2) (before 3.17).
Result<> read_urandom(unsigned char* out, std::size_t len) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  while (len > 0) {
    ssize_t n = ::read(fd, out, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte read (end of file) sets no errno, so it is reported as EIO.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return os_error(err);
    }
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return success();
}

}  // namespace

Result<> secure_random(void* buf, std::size_t len) {
  auto* out = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = ::getrandom(out, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return read_urandom(out, len);
      return os_error(errno);
    }
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return success();
}

}  // namespace lumora::fw
