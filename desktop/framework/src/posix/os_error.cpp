#include "lumora/framework/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace lumora::fw {

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);  // GNU variant returns the text
  return fmt::format("{} (os error {})", msg, err);
}

}  // namespace lumora::fw
