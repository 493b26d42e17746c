/*
 * Prints the message and a newline to stderr, then ends the process at once with status 101.
 */
#include "lumora/framework/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace lumora::fw {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace lumora::fw
